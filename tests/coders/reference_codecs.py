"""Independent reference for the encoder tests, run once per batch of cases.

Usage: reference_codecs.py MODE CASEFILE
CASEFILE holds records "<length>\\n<bytes>". Prints one line per record:
  base64   the standard base64 text of the record
  uu       the uuencoded line of the record (at most 45 bytes), "`" for zero
  xx       the same line over the XXE alphabet
  qpdecode the hex of the record decoded as quoted-printable
"""
import base64
import binascii
import quopri
import sys

UU_ALPHABET = bytes([96]) + bytes(range(33, 96))
XX_ALPHABET = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
UU_TO_XX = bytes.maketrans(UU_ALPHABET, XX_ALPHABET)


def records(data):
    pos = 0
    while pos < len(data):
        newline = data.index(b"\n", pos)
        length = int(data[pos:newline])
        start = newline + 1
        yield data[start:start + length]
        pos = start + length


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    out = sys.stdout
    for record in records(data):
        if mode == "base64":
            out.write(base64.b64encode(record).decode("ascii"))
        elif mode in ("uu", "xx"):
            line = binascii.b2a_uu(record, backtick=True).rstrip(b"\n")
            if mode == "xx":
                line = line.translate(UU_TO_XX)
            out.write(line.decode("ascii"))
        elif mode == "qpdecode":
            out.write(quopri.decodestring(record).hex())
        else:
            sys.exit("unknown mode " + mode)
        out.write("\n")


main()
