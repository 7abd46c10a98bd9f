#!/usr/bin/env python3
"""Writes aes_vectors.h: test blocks made by the OpenSSL command calling systems use.

Run it again (python3 tests/unit/make_aes_vectors.py) after changing a plain text;
each run draws new salts, so the file changes every time."""
import subprocess
from pathlib import Path

OUTER = "c2l0ZS10ZXN0LW91dGVyLXBhc3NwaHJh"  # 32 characters of the base64 alphabet
INNER = "dGVzdC1pbm5lci1wYXNzcGhy"          # 24 characters

PLAIN_TEXTS = {
    "json": '{"PatientID":"123456-7890","AccessionNumber":"A1"}',
    "jsonAllKeys": '{"StudyInstanceUID":"1.2.3 4.5","User":"dr x","Other":[1,{"a":2}],'
                   '"patientID":"first","PATIENTID":"M\u00fcller","accessionnumber":"A 2"}',
    "jsonTerminate": '{"patientid":"1","terminate":false}',
    "jsonLeadingBlanks": '  {"PatientID":"7"}',
    "jsonNumber": '{"PatientID":123}',
    "jsonStopsAtWrongType": '{"PatientID":"1","AccessionNumber":2,"User":"u"}',
    "jsonTerminateOfAnyType": '{"Terminate":{"x":[1]}}',
    "commandLine": " -patid 1 -acc 2",
    "commandLineWithKey": "-patid 1 -key geheim -- -x y",
    "commandLineError": "-patid 1 -PATID 2",
    "commandLineTerminate": "-terminate",
    "array": "[1,2]",
    "hello": "hello",
    "empty": "",
}


def encrypt(plain, passphrase):
    return subprocess.run(
        ["openssl", "enc", "-aes-128-cbc", "-md", "sha256", "-pbkdf2", "-iter", "1000",
         "-salt", "-base64", "-A", "-pass", "env:PASSPHRASE"],
        input=plain.encode("utf-8"), env={"PASSPHRASE": passphrase}, check=True,
        capture_output=True).stdout.decode("ascii")


def c_string(text):
    return '"' + "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else
                         "\\%s" % c if c in '"\\' else
                         "".join("\\%03o" % b for b in c.encode("utf-8")) for c in text) + '"'


def main():
    lines = [
        "// Made by make_aes_vectors.py with",
        "// openssl enc -aes-128-cbc -md sha256 -pbkdf2 -iter 1000 -salt -base64 -A.",
        "#pragma once",
        "",
        "namespace aes_vectors {",
        "",
        f"constexpr const char* outerPassphrase = {c_string(OUTER)};",
        f"constexpr const char* innerPassphrase = {c_string(INNER)};",
        "// The inner passphrase, encrypted with the outer one.",
        f"constexpr const char* sealedInnerPassphrase = {c_string(encrypt(INNER, OUTER))};",
        "// The inner passphrase, encrypted with another outer one.",
        f"constexpr const char* sealedWithOtherPassphrase = "
        f"{c_string(encrypt(INNER, 'another outer passphrase'))};",
        "",
        "// Plain texts and their blocks, encrypted with the inner passphrase.",
    ]
    for name, plain in PLAIN_TEXTS.items():
        lines.append(f"constexpr const char* {name}Plain = {c_string(plain)};")
        lines.append(f"constexpr const char* {name} = {c_string(encrypt(plain, INNER))};")
    lines += [
        "// A JSON block encrypted with a wrong passphrase.",
        f"constexpr const char* jsonWrongPassphrase = "
        f"{c_string(encrypt(PLAIN_TEXTS['json'], 'not the inner passphrase'))};",
        "",
        "} // namespace aes_vectors",
        "",
    ]
    output = Path(__file__).with_name("aes_vectors.h")
    output.write_text("\n".join(lines))
    subprocess.run(["clang-format", "-i", str(output)], check=True)


if __name__ == "__main__":
    main()
