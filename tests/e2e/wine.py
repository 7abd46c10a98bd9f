"""Running the Win32 build under Wine and reading its message boxes from the relay trace."""
import os
import re
import shutil
import subprocess

MESSAGE_BOX = re.compile(
    r'Call user32\.MessageBoxA\(00000000,[0-9a-f]+ "((?:[^"\\]|\\.)*)",'
    r'(?:00000000|[0-9a-f]+ "((?:[^"\\]|\\.)*)"),([0-9a-f]{8})\)')


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m[1], m[1]), text)


class Wine:
    """A Wine prefix; with `namespace`, every Wine process (the wineserver too) runs inside
    it, so that a start.exe that looks for a viewer on port 10200 sees only the test's own."""

    def __init__(self, prefix, namespace=None):
        self.namespace = namespace
        self.prefix = prefix
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(self.command(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v",
                                     "RelayInclude", "/t", "REG_SZ", "/d", "user32.MessageBoxA",
                                     "/f"]),
                       env=self.env, check=True, capture_output=True, timeout=240)

    def command(self, args):
        return self.namespace.command(args) if self.namespace else [str(a) for a in args]

    @staticmethod
    def path(posix_path):
        return "Z:" + str(posix_path).replace("/", "\\")

    def run(self, exe, *args, trace=True, timeout=120):
        env = dict(self.env, WINEDEBUG="+relay" if trace else "-all")
        completed = subprocess.run(self.command(["wine", exe, *args]), env=env,
                                   capture_output=True, timeout=timeout)
        return completed

    def close(self):
        """Ends the namespace, and with it the wineserver and whatever ran there; the prefix
        (half a gigabyte) goes too."""
        if self.namespace:
            self.namespace.close()
            shutil.rmtree(self.prefix, ignore_errors=True)

    def message_boxes(self, completed):
        """(text, caption or None, style) of every MessageBoxA call, in order."""
        trace = completed.stderr.decode("latin-1")
        return [(_unescape(text), _unescape(caption) if caption else None, style)
                for text, caption, style in MESSAGE_BOX.findall(trace)]
