#!/usr/bin/python3
"""Writes THIRD_PARTY_NOTICES.txt from the copyright and licence files of what the bundle
ships or links.

Usage: third-party-notices.py OUTPUT COMPONENT...
where COMPONENT is "Title=file[:file...]". Every file must exist and be UTF-8; files with the
same content are printed once per component. The output is written only when complete.
"""
import os
import sys
import tempfile

HEADER = """Brisvane Download — third-party notices

Brisvane Download ships or links the components below. Each section reproduces
the copyright and licence information of the component as its distributor
publishes it.
"""


def fail(message):
    print("third-party-notices: " + message, file=sys.stderr)
    sys.exit(1)


def main(argv):
    if len(argv) < 3:
        fail("usage: third-party-notices.py OUTPUT COMPONENT...")
    output = argv[1]
    sections = []
    for spec in argv[2:]:
        title, sep, files = spec.partition("=")
        if not sep or not title or not files:
            fail("malformed component '%s' (expected Title=file[:file...])" % spec)
        seen = []
        for path in files.split(":"):
            if not os.path.isfile(path):
                fail("missing copyright file for %s: %s" % (title, path))
            with open(path, "rb") as handle:
                data = handle.read()
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError as error:
                fail("copyright file of %s is not UTF-8: %s (%s)" % (title, path, error))
            if text not in seen:
                seen.append(text)
        body = "\n".join(text.rstrip("\n") + "\n" for text in seen)
        sections.append((title, body))

    rule = "=" * 78
    parts = [HEADER, "\nContents:\n"]
    parts += ["  - %s\n" % title for title, _ in sections]
    for title, body in sections:
        parts.append("\n%s\n%s\n%s\n\n%s" % (rule, title, rule, body))
    directory = os.path.dirname(os.path.abspath(output))
    os.makedirs(directory, exist_ok=True)
    # A failed or interrupted run must not leave half a file that looks finished.
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".notices-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            handle.write("".join(parts))
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


if __name__ == "__main__":
    main(sys.argv)
