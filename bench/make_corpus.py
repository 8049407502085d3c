#!/usr/bin/env python3
"""Writes a reproducible folder of saved mail messages for the benchmark.

The same arguments always give the same bytes: every choice comes from one random state that starts
from a fixed start value. Sizes are spread like real mail: most messages are a few kilobytes of text
(median about 13 KB), a few carry attachments of hundreds of kilobytes up to several megabytes.
Every line ends in CR LF.

  make_corpus.py FOLDER --count N [--qualifying SHARE] [--small] [--start-value N]
  make_corpus.py FOLDER --one-message BYTES      one qualifying message of about BYTES
"""

import argparse
import os
import random
import statistics
import sys

LINE_WIDTH = 76
WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no will "
    "mail message date folder saved year century repair reply meeting tomorrow report attached "
    "please find regards thanks schedule project review draft budget office weekly"
).split()
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
DAYS = "Mon Tue Wed Thu Fri Sat Sun".split()
BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# Fixed start value of the random state: the corpus is the same on every machine and every run.
DEFAULT_START_VALUE = 20260101


class Corpus:
    def __init__(self, start_value):
        self.rng = random.Random(start_value)
        rng = self.rng
        # Pools of ready lines; a message is built by choosing among them, which keeps generation
        # fast and still gives every message different bytes.
        self.text_lines = [self._text_line() for _ in range(4096)]
        self.base64_lines = [
            "".join(rng.choice(BASE64) for _ in range(LINE_WIDTH)).encode() for _ in range(4096)
        ]

    def _text_line(self):
        words, width = [], 0
        target = self.rng.randint(20, LINE_WIDTH)
        while width < target:
            word = self.rng.choice(WORDS)
            words.append(word)
            width += len(word) + 1
        return " ".join(words).encode()

    def size(self, small):
        rng = self.rng
        if small:
            return int(rng.lognormvariate(7.8, 0.4))  # about 2.5 KB
        if rng.random() < 0.03:  # an attachment: hundreds of kilobytes up to several megabytes
            return min(int(rng.lognormvariate(12.9, 1.1)), 8 << 20)
        return int(rng.lognormvariate(9.47, 0.9))  # text mail, median about 13 KB

    def date_line(self, qualifying):
        rng = self.rng
        if qualifying:
            year = rng.randint(2080, 2099)
        else:
            year = rng.choice([rng.randint(1985, 1999), rng.randint(2000, 2079)])
        return "Date: %s, %02d %s %d %02d:%02d:%02d +0900" % (
            rng.choice(DAYS), rng.randint(1, 28), rng.choice(MONTHS), year,
            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))

    def header(self, number, qualifying):
        rng = self.rng
        sender = "user%d@example.com" % rng.randint(1, 500)
        lines = [
            "From: " + sender,
            "Subject: " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 8))),
            self.date_line(qualifying),
            "Message-Id: <%d.%d@example.com>" % (number, rng.randint(0, 1 << 30)),
        ]
        # Most messages that need no repair still have the four headers; some start otherwise, as
        # mail saved with its delivery headers does.
        if not qualifying and rng.random() < 0.3:
            lines.insert(0, "Received: from mx.example.com by mail.example.com; "
                         + self.date_line(False)[6:])
        lines += ["To: someone@example.com", "MIME-Version: 1.0",
                  "Content-Type: text/plain; charset=ISO-2022-JP", ""]
        return "\r\n".join(lines).encode() + b"\r\n"

    def message(self, number, size, qualifying):
        head = self.header(number, qualifying)
        pool = self.base64_lines if size > 200_000 else self.text_lines
        average = sum(map(len, pool)) / len(pool) + 2
        count = max(1, int((size - len(head)) / average))
        body = b"\r\n".join(self.rng.choices(pool, k=count))
        return head + body + b"\r\n"


def write_folder(folder, count, share, small, start_value):
    corpus = Corpus(start_value)
    os.makedirs(folder, exist_ok=True)
    qualifying_count = round(count * share)
    # Spread the qualifying messages evenly through the folder's name order.
    chosen = set(int(i * count / qualifying_count) for i in range(qualifying_count)) \
        if qualifying_count else set()
    sizes = []
    for number in range(count):
        data = corpus.message(number, corpus.size(small), number in chosen)
        sizes.append(len(data))
        with open(os.path.join(folder, "%06d.eml" % number), "wb") as out:
            out.write(data)
    print("%s: %d messages, %d qualifying, median %d bytes, largest %d bytes, %d MB in all" % (
        folder, count, len(chosen), statistics.median(sizes), max(sizes), sum(sizes) >> 20))


def write_one_message(folder, size, start_value):
    corpus = Corpus(start_value)
    os.makedirs(folder, exist_ok=True)
    head = corpus.header(0, True)
    block = b"\r\n".join(corpus.rng.choices(corpus.base64_lines, k=(1 << 20) // (LINE_WIDTH + 2)))
    block += b"\r\n"
    with open(os.path.join(folder, "large.eml"), "wb") as out:
        out.write(head)
        written = len(head)
        while written < size:
            out.write(block)
            written += len(block)
    print("%s: one qualifying message of %d bytes" % (folder, written))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--qualifying", type=float, default=0.0,
                        help="share of messages whose Date needs repair (0 to 1)")
    parser.add_argument("--small", action="store_true", help="only small text messages")
    parser.add_argument("--one-message", type=int, metavar="BYTES",
                        help="write one qualifying message of about BYTES instead")
    parser.add_argument("--start-value", type=int, default=DEFAULT_START_VALUE,
                        help="start value of the random state")
    args = parser.parse_args()
    if args.one_message:
        write_one_message(args.folder, args.one_message, args.start_value)
    else:
        write_folder(args.folder, args.count, args.qualifying, args.small, args.start_value)


if __name__ == "__main__":
    sys.exit(main())
