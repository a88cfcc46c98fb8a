"""Reads a complex matrix printed one column per line as (re,im) pairs from a
text file (the lines between two marker lines) and prints its singular values
in descending order, one per line, computed with numpy."""
import re
import sys

import numpy as np


def main():
    path, start, stop = sys.argv[1], sys.argv[2], sys.argv[3]
    lines = open(path).read().split("\n")
    first = lines.index(start) + 1
    last = lines.index(stop, first)
    columns = []
    for line in lines[first:last]:
        if not line.strip():
            continue
        pairs = re.findall(r"\(([^,()]+),([^,()]+)\)", line)
        columns.append([complex(float(re_), float(im)) for re_, im in pairs])
    matrix = np.array(columns).T  # one printed line per column
    for s in np.linalg.svd(matrix, compute_uv=False):
        print(repr(float(s)))


if __name__ == "__main__":
    main()
