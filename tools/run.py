"""Reads EDN text from standard input and prints the Python value of its last form."""
import sys

import lorvane


def main() -> int:
    try:
        value = lorvane.parse_edn(sys.stdin.read())
    except lorvane.LorvaneError as error:
        print(f"{type(error).__name__}: {error}", file=sys.stderr)
        return 1
    print(repr(value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
