#!/usr/bin/env python3
"""Writes the configuration reader's seed corpus (fuzz/corpus/memini).

The seeds are the program's own files: the default file written at first start and a bench
configuration saved after editing, each in the four encodings the reader knows (8-bit
Windows-1252, UTF-8 with its mark, UTF-16 LE and BE with theirs) and the three line-ending forms
(CR LF as the program writes, LF and CR as an editor may leave them); besides these a file edited
by hand, every byte value in an 8-bit file, and UTF-16 with a lone surrogate.

Inputs with which the fuzzer found a fault (regression-*) live in the same folder and are left
alone.
Run from anywhere: python3 fuzz/makeseeds.py
"""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "memini")

LABEL_KEYS = ["InputBankLabel", "RelayLabel", "OutputLabel", "OutputNameLabel",
              "BottomLabel", "LeftLabel", "TopLabel", "RightLabel"]


def config(labels, positions, options, debug):
    lines = []
    for r in range(5):
        lines.append(f"[Relay {r + 1}]")
        for key in LABEL_KEYS:
            lines.append(f"{key}={labels[r][key]}")
        lines.append(f"SelPosition={positions[r]}")
        lines.append("")
    lines.append("[Options]")
    lines += [f"{k}={int(v)}" for k, v in options]
    lines.append("")
    lines.append("[DebugMode]")
    lines += [f"{k}={int(v)}" for k, v in debug]
    lines.append("")
    return lines


def default_file():
    labels = []
    for r in range(5):
        n = r + 1
        l = {k: "LABEL" for k in LABEL_KEYS}
        l["InputBankLabel"] = f"INPUT BANK {n}"
        l["RelayLabel"] = f"RELAY {n}"
        l["OutputNameLabel"] = f"OUTPUT {n}"
        labels.append(l)
    return config(labels, [1] * 5,
                  [("bAnimated", 0), ("bDefaultToESC", 0), ("bShowPath", 0)],
                  [("bPulseRelays", 1), ("bUseDIO_Write1", 1), ("bSimulateSuccess", 0), ("Enabled", 0)])


def bench_file(wide):
    # Texts the 8-bit code page holds, and with wide=True some it does not.
    extra = " \u03a9 \u2192 \U0001F4E1" if wide else ""
    labels = []
    for r in range(5):
        n = r + 1
        labels.append({
            "InputBankLabel": f"SIGNAL SOURCES {n}",
            "RelayLabel": f"RF IN {chr(ord('A') + r)}",
            "OutputLabel": "To analyser",
            "OutputNameLabel": f"SA {n}{extra}",
            "BottomLabel": "SMB100A =10 dBm",      # '=' inside a text
            "LeftLabel": "",                      # an accepted empty text
            "TopLabel": "R\u00fcckkanal 5 \u00b5s \u2013 \u20ac\u2122\u2030",
            "RightLabel": f"Gr\u00f6\u00dfe {n}\u00a0",  # ends in a no-break space
        })
    return config(labels, [3, 0, 4, 6, 2],
                  [("bAnimated", 1), ("bDefaultToESC", 1), ("bShowPath", 0)],
                  [("bPulseRelays", 0), ("bUseDIO_Write1", 0), ("bSimulateSuccess", 1), ("Enabled", 0)])


HAND_EDITED = (
    b"; edited by hand\r\norphan=1\n\n[relay 1]\r\n  inputbanklabel =  RF IN  \r\n"
    b"SelPosition=0x3\rSelPosition=2\r\nloose line\n[Options]\r\nbAnimated=true\r\n"
    b"bShowPath=yes\r\nbDefaultToESC=2\r\n\t; indented comment\r\n[Notes]\r\nOwner=Lab 3\r\n"
    b"[ Relay 2 ]\r\nSelPosition=$4\r\n[Relay 1]\r\nRelayLabel=second section\r\n"
    b"[Relay 3]\r\nSelPosition=2147483647\r\n[Relay 4]\r\nSelPosition=-2147483648\r\n"
    b"[Relay 5]\r\nSelPosition=0x123456789\r\n[DebugMode]\r\nbPulseRelays=-0x1\r\n"
    b"bUseDIO_Write1=0XFFFFFFFF\r\nbSimulateSuccess=2147483648\r\nEnabled=  \r\n[]\r\n= \r\n[ [x] ]\r\n"
)


def encode(lines, encoding, ending):
    text = "".join(line + ending for line in lines)
    if encoding == "ansi":
        return text.encode("cp1252")
    if encoding == "utf8":
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    if encoding == "utf16le":
        return b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
    return b"\xfe\xff" + text.encode("utf-16-be", "surrogatepass")


def main():
    os.makedirs(HERE, exist_ok=True)
    files = {}
    endings = {"crlf": "\r\n", "lf": "\n", "cr": "\r"}
    for enc in ["ansi", "utf8", "utf16le", "utf16be"]:
        for name, ending in endings.items():
            files[f"default-{enc}-{name}"] = encode(default_file(), enc, ending)
        files[f"bench-{enc}-crlf"] = encode(bench_file(enc != "ansi"), enc, "\r\n")
    files["hand-edited-ansi-mixed"] = HAND_EDITED
    every_byte = bytes(b for b in range(256) if b not in (0x0A, 0x0D))
    files["every-byte-ansi-crlf"] = (b"[Relay 1]\r\nRelayLabel=x" + every_byte + b"x\r\n"
                                     b"TopLabel=" + bytes(range(0x80, 0xA0)) + b"\r\n\r\n")
    files["lone-surrogate-utf16le-crlf"] = encode(
        ["[Relay 1]", "RelayLabel=A\ud800B", "TopLabel=\udc00", "[Relay\udbff 2]", ""], "utf16le", "\r\n")
    for name, data in files.items():
        with open(os.path.join(HERE, name + ".RFSwitchConfig"), "wb") as f:
            f.write(data)
    print(f"{len(files)} seeds in {HERE}")


if __name__ == "__main__":
    main()
