#!/usr/bin/env python3
"""Turns a text file into a C++ source defining a function that returns it.

usage: embed_text.py INPUT OUTPUT NAMESPACE FUNCTION

The text goes into raw string literals of at most 8000 bytes each (adjacent literals join), so
compilers with a limit on one literal's length accept it; the delimiter is checked not to occur.
"""
import sys

CHUNK = 8000
DELIM = "lvtext"


def main():
    src, out, namespace, function = sys.argv[1:5]
    with open(src, encoding="utf-8") as f:
        text = f.read()
    if f"){DELIM}\"" in text:
        sys.exit(f"{src}: contains the raw-string delimiter {DELIM}")
    pieces = [text[i:i + CHUNK] for i in range(0, len(text), CHUNK)] or [""]
    literals = "\n".join(f'R"{DELIM}({p}){DELIM}"' for p in pieces)
    code = (
        f"// Generated from {src.rsplit('/', 1)[-1]} by tools/embed_text.py; do not edit.\n"
        "#include <string_view>\n\n"
        f"namespace {namespace} {{\n\n"
        f"std::string_view {function}() noexcept {{\n"
        f"  static constexpr char text[] =\n{literals};\n"
        "  return {text, sizeof(text) - 1};\n"
        "}\n\n"
        f"}}  // namespace {namespace}\n"
    )
    with open(out, "w", encoding="utf-8") as f:
        f.write(code)


if __name__ == "__main__":
    main()
