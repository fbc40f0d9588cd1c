#!/usr/bin/env python3
"""Each layer of src/ is compiled with an include path that reaches only
itself and the layers below it. For every source file of every layer, asks
the compiler, with that file's own include flags from compile_commands.json,
which layers' headers it can find; and no include in src/ escapes the path
with "../" or an absolute name.

    layers_test.py BUILD_DIR SOURCE_DIR
"""
import json
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

# What each layer may include: itself and every layer below it.
ALLOWED = {
    "util": {"util"},
    "net": {"net", "util"},
    "tls": {"tls", "net", "util"},
    "coders": {"coders", "util"},
    "message": {"message", "coders", "util"},
    "smtp": {"smtp", "message", "coders", "net", "util"},
    "client": {"client", "smtp", "tls", "message", "coders", "net", "util"},
    "spool": {"spool", "smtp", "message", "coders", "net", "util"},
    "oauth": {"oauth", "util"},
    "config": {"config", "util"},
    "app": {"app", "client", "config", "spool", "smtp", "tls", "message", "coders", "net", "util"},
}
INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def include_flags(arguments):
    """The compiler and the include-path flags of one compile command."""
    flags = []
    words = iter(arguments[1:])
    for word in words:
        for flag in INCLUDE_FLAGS:
            if word == flag:
                flags += [flag, next(words)]
            elif word.startswith(flag):
                flags.append(word)
    return arguments[0], tuple(flags)


def visible_layers(compiler, flags, probes, work):
    """The layers whose headers the compiler finds with these flags."""
    probe = work / "probe.cpp"
    probe.write_text("".join(f'#if __has_include("{layer}/{header}")\nquillo_sees {layer}\n#endif\n'
                             for layer, header in probes.items()))
    result = subprocess.run([compiler, "-E", "-P", "-x", "c++", *flags, str(probe)],
                            capture_output=True, text=True, cwd=work, check=False)
    if result.returncode != 0:
        sys.exit(f"the compiler cannot read the probe: {result.stderr}")
    return set(re.findall(r"^quillo_sees (\w+)$", result.stdout, re.MULTILINE))


def main():
    build, source = (pathlib.Path(arg).resolve() for arg in sys.argv[1:3])
    src = source / "src"
    layers = sorted(path.parent.name for path in src.glob("*/CMakeLists.txt"))
    faults = [f"src/{layer} is a layer this test does not know: add it to ALLOWED"
              for layer in layers if layer not in ALLOWED]
    probes = {layer: min(path.name for path in (src / layer).glob("*.h")) for layer in layers}

    # The same flags give the same answer: ask once per layer and flag set.
    seen = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        file = pathlib.Path(entry["directory"], entry["file"]).resolve()
        if src not in file.parents:
            continue
        layer = file.relative_to(src).parts[0]
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        seen.setdefault((layer, include_flags(arguments)), []).append(file)

    with tempfile.TemporaryDirectory() as work:
        for (layer, (compiler, flags)), files in sorted(seen.items()):
            found = visible_layers(compiler, flags, probes, pathlib.Path(work))
            example = files[0].relative_to(source)
            if layer not in found:
                faults.append(f"{example} cannot find its own layer's headers ({layer}/)")
            for higher in sorted(found - ALLOWED.get(layer, set())):
                more = f" (and {len(files) - 1} more of src/{layer})" if len(files) > 1 else ""
                faults.append(f"{example}{more} can include {higher}/: a layer sees only itself "
                              "and the layers below it")
    for layer in ALLOWED:
        if layer in layers and not any(key[0] == layer for key in seen):
            faults.append(f"no compile command for src/{layer} in {build}/compile_commands.json")

    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for name in INCLUDE_LINE.findall(path.read_text(errors="replace")):
            if name.startswith(("../", "/")) or "/../" in name:
                faults.append(f'{path.relative_to(source)} includes "{name}" around the include path')

    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print(f"{len(layers)} layers, {len(seen)} include paths: each reaches only its own layer and those below")


main()
