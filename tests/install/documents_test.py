#!/usr/bin/env python3
"""The options and environment variables that `quillo --help` names are the
ones the manual page, the README's tables and the bash completion name.

    documents_test.py QUILLO_BINARY MANUAL_PAGE README COMPLETION

Every list is read from its document, none is written here, so an option
added to the program fails this test until each document has it too.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*|-[A-Za-z]\b")
VARIABLE = re.compile(r"\b[A-Z][A-Z0-9_]+\b")


def section(lines, start, is_end):
    """The lines after the first one equal to start, up to the first is_end."""
    out = []
    inside = False
    for line in lines:
        if inside and is_end(line):
            break
        if inside:
            out.append(line)
        elif line == start:
            inside = True
    if not inside:
        raise SystemExit(f"no section {start!r}")
    return out


def from_help(binary):
    text = subprocess.run([binary, "--help"], check=True, capture_output=True, text=True).stdout
    lines = text.splitlines()
    blank = lambda line: not line.strip()
    options = set()
    takes_value = set()
    # A row's label starts within six columns; its wrapped text much later.
    for line in section(lines, 'Options (before the arguments; "--" ends them):', blank):
        row = re.match(r" {2,6}(-[A-Za-z], )?(--[a-z0-9-]+)( \S)?", line)
        if row:
            options.update(OPTION.findall(row.group(1) or ""))
            options.add(row.group(2))
            if row.group(3):
                takes_value.add(row.group(2))
    variables = set()
    for line in section(lines, "Environment:", blank):
        row = re.match(r"  (\S.*?)(  |$)", line)
        if row:
            variables.update(VARIABLE.findall(row.group(1)))
    return options, takes_value, variables


def from_manual(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    heading = lambda line: line.startswith(".Sh ")
    options = set()
    for line in section(lines, ".Sh OPTIONS", heading):
        if line.startswith(".It Fl "):
            for flag in re.findall(r"Fl (-?[A-Za-z0-9][A-Za-z0-9-]*)", line):
                options.add("-" + flag)
    variables = set()
    for line in section(lines, ".Sh ENVIRONMENT", heading):
        if line.startswith(".It Ev "):
            variables.update(VARIABLE.findall(line[len(".It Ev "):]))
    return options, variables


def readme_table(lines, first_heading):
    """The first cells of the Markdown table whose header begins so."""
    cells = []
    inside = False
    for line in lines:
        if not inside:
            inside = re.match(r"\|\s*" + re.escape(first_heading) + r"\s*\|", line) is not None
            continue
        if not line.startswith("|"):
            break
        first = line.split("|")[1]
        if not set(first.strip()) <= set("-: "):
            cells.append(first)
    if not inside:
        raise SystemExit(f"README: no table headed {first_heading!r}")
    return cells


def from_readme(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    options = set()
    for cell in readme_table(lines, "Option"):
        for code in re.findall(r"`([^`]*)`", cell):
            match = OPTION.match(code)
            if match:
                options.add(match.group(0))
    variables = set()
    for cell in readme_table(lines, "Environment variable"):
        for code in re.findall(r"`([^`]*)`", cell):
            variables.update(VARIABLE.findall(code))
    return options, variables


def from_completion(path):
    text = open(path, encoding="utf-8").read()
    listed = re.search(r'\boptions="([^"]*)"', text)
    if not listed:
        raise SystemExit("completion: no options=\"...\" list")
    options = set(re.findall(r"--[a-z0-9-]+", listed.group(1)))
    # The patterns of `case $prev in`: the options whose value it completes
    # (or leaves alone) instead of offering options again.
    block = re.search(r"case \$prev in(.*?)\besac\b", text, re.S)
    if not block:
        raise SystemExit("completion: no case $prev in ... esac")
    patterns = re.findall(r"^\s*((?:--[a-z0-9-]+\s*\|?\s*\\?\s*)+)\)", block.group(1), re.M)
    values = set(re.findall(r"--[a-z0-9-]+", " ".join(patterns)))
    return options, values


def complete(completion, words):
    """What the completion offers for the words typed so far, the last being
    completed, in a bash whose PATH holds no quillo."""
    script = (f'source "{completion}"; COMP_WORDS=({words}); '
              "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quillo; "
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                            env={"PATH": "/usr/bin:/bin"})
    return result.stdout.split()


def completion_faults(completion):
    cases = [
        # quillo called by path, not found on PATH: the options still come.
        ("./build/src/app/quillo --ins", ["--insecure"]),
        ("quillo --st", ["--starttls"]),
        ("quillo --exit-codes s", ["sysexits"]),
        ("quillo --auth x", ["xoauth2"]),
        ("quillo --port ''", []),
    ]
    faults = []
    for words, expected in cases:
        offered = complete(completion, words)
        if offered != expected:
            faults.append(f"completing `{words}` offers {offered}, not {expected}")
    return faults


def main():
    binary, manual, readme, completion = sys.argv[1:5]
    help_options, help_values, help_variables = from_help(binary)
    manual_options, manual_variables = from_manual(manual)
    readme_options, readme_variables = from_readme(readme)
    completion_options, completion_values = from_completion(completion)
    long_only = {o for o in help_options if o.startswith("--")}

    faults = []

    def compare(what, expected, found, where):
        for name in sorted(expected - found):
            faults.append(f"{where} lacks the {what} {name} (named by quillo --help)")
        for name in sorted(found - expected):
            faults.append(f"{where} names the {what} {name}, which quillo --help does not")

    compare("option", help_options, manual_options, f"the manual page {manual}")
    compare("option", help_options, readme_options, "the README's option table")
    compare("option", long_only, completion_options, "the completion's option list")
    compare("option taking a value", help_values, completion_values,
            "the completion's `case $prev in`")
    compare("environment variable", help_variables, manual_variables,
            "the manual page's ENVIRONMENT")
    compare("environment variable", help_variables, readme_variables,
            "the README's environment table")
    faults += completion_faults(completion)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(help_options)} options and {len(help_variables)} environment variables "
          "agree in --help, the manual page, the README and the completion")
    return 0


if __name__ == "__main__":
    sys.exit(main())
