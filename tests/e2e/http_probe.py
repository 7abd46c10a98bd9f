"""Running the HTTP probe program and reading what it reports."""
import re

LOG_LINE = re.compile(r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} (INFO|WARNING|ERROR): (.*)$")


class Result:
    def __init__(self, completed, log_path, out_path):
        self.rc = completed.returncode
        self.stdout = completed.stdout.decode("latin-1")
        self.log = log_path.read_text(encoding="latin-1") if log_path.exists() else ""
        self.out_path = out_path
        fields = dict(line.split("=", 1) for line in self.stdout.splitlines() if "=" in line)
        self.ok = fields.get("result") == "1"
        self.last_modified = fields.get("lastModified")

    @property
    def errors(self):
        return [m[2] for m in map(LOG_LINE.match, self.log.splitlines()) if m and m[1] == "ERROR"]

    @property
    def body(self):
        return self.out_path.read_bytes() if self.out_path.exists() else None


def probe_arguments(verb, address, proxy, sfi, out, log):
    args = []
    if proxy is not None:
        args += ["-proxy", proxy]
    if sfi is not None:
        args += ["-sfi", str(sfi)]
    if out is not None:
        args += ["-out", out]
    return args + ["-log", log, verb, address]
