#!/usr/bin/env python3
"""Pronunciations in the CMU phone set, the recogniser's, for the words of the agent corpora
that the general English dictionary lacks: espeak-ng's phonemes for each word, mapped to the
nearest CMU phones; names said letter by letter take the dictionary's letters. Rewrites the
generated part of resources/speech/agent-words.dict (below its marker line), keeping the
hand-written entries above it.

Usage: scripts/speech/espeak_pronunciations.py
"""
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERAL = pathlib.Path("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict")
OURS = ROOT / "resources/speech/agent-words.dict"
CORPORA = [ROOT / "resources/speech/agent-prompts.txt", ROOT / "resources/speech/agent-talk.txt"]
MARKER = "# Made from espeak-ng's phonemes by scripts/speech/espeak_pronunciations.py:"

# Said letter by letter.
SPELLED = {"aws", "cli", "grpc", "https", "rs", "sql", "ssh", "ui", "url", "api", "cpu", "gpu", "jwt", "png"}
# Said as other words.
AS_WORDS = {"mysql": "my sequel", "sqlite": "sequel lite", "py": "pie", "txt": "text", "tsconfig": "t s config",
            "pyproject": "pie project", "const": "konst", "var": "vahr"}

# espeak-ng's English phoneme mnemonics and the CMU phones nearest to them.
PHONES = {
    "p": "P", "b": "B", "t": "T", "d": "D", "k": "K", "g": "G", "f": "F", "v": "V", "T": "TH", "D": "DH",
    "s": "S", "z": "Z", "S": "SH", "Z": "ZH", "h": "HH", "m": "M", "n": "N", "N": "NG", "l": "L", "r": "R",
    "w": "W", "j": "Y", "tS": "CH", "dZ": "JH", "t#": "T", "d#": "D", "*": "T", "?": "T", "n-": "N", "l-": "L",
    "m-": "M", "x": "K", "r-": "R", "@L": "AH L", "@n": "AH N",
    "a": "AE", "aa": "AE", "a#": "AH", "A:": "AA", "A@": "AA R", "0": "AA", "0@": "AA R", "O:": "AO", "O": "AO",
    "O@": "AO R", "o@": "AO R", "oU": "OW", "oU#": "OW", "u:": "UW", "U": "UH", "U@": "UH R", "V": "AH",
    "@": "AH", "@2": "AH", "@5": "AH", "@-": "AH", "3:": "ER", "3": "ER", "E": "EH", "E2": "EH", "E3": "EH",
    "e@": "EH R", "eI": "EY", "I": "IH", "I2": "IH", "I#": "IH", "i:": "IY", "i": "IY", "i@": "IH R",
    "i@3": "IH R", "aI": "AY", "aI@": "AY ER", "aI3": "AY ER", "aU": "AW", "aU@": "AW ER", "OI": "OY",
    "IR": "IH R", "VR": "ER", "a2": "AH", "u": "UW", "y": "Y UW",
}


def espeak_phones(text):
    out = subprocess.run(["espeak-ng", "-q", "-x", "--sep=_", "-v", "en-us", text], check=True,
                         capture_output=True, text=True).stdout
    phones = []
    for token in re.split(r"[_\s]+", out.strip()):
        token = token.strip("',=;")
        if not token:
            continue
        if token not in PHONES:
            raise ValueError(f"no CMU phone for espeak-ng's {token!r} in {text!r}")
        phones.extend(PHONES[token].split())
    # espeak-ng writes an r-coloured vowel and the r after it ("iterate": 3 r); the CMU
    # dictionary's ER holds its r, and no CMU word has one R after another.
    merged = []
    for phone in phones:
        if phone == "R" and merged and merged[-1] in ("R", "ER"):
            continue
        merged.append(phone)
    return merged


def main():
    general = {}
    for line in GENERAL.read_text(encoding="latin-1").splitlines():
        parts = line.split()
        if parts and "(" not in parts[0]:
            general[parts[0]] = parts[1:]
    text = OURS.read_text()
    hand = text.split(MARKER)[0].rstrip("\n") + "\n"
    known = set(general)
    for line in hand.splitlines():
        if line and not line.startswith("#"):
            known.add(line.split()[0])
    words = set()
    for corpus in CORPORA:
        for line in corpus.read_text().splitlines():
            if not line.startswith("#"):
                words.update(line.split())
    entries = []
    for word in sorted(words - known):
        if word in SPELLED:
            # The dictionary's first "a" is the article; the letter is its second.
            phones = [p for letter in word for p in (["EY"] if letter == "a" else general[letter])]
        else:
            phones = espeak_phones(AS_WORDS.get(word, word))
        entries.append(f"{word} {' '.join(phones)}")
    OURS.write_text(hand + MARKER + "\n" + "\n".join(entries) + "\n")


if __name__ == "__main__":
    main()
