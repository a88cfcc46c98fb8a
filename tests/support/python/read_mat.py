"""Reads a MAT file with scipy.io.loadmat and prints every array it holds: its
name, class, shape and values in column-major order (MATLAB's order)."""
import sys

import scipy.io


def main(path):
    contents = scipy.io.loadmat(path)
    for name in sorted(k for k in contents if not k.startswith("__")):
        a = contents[name]
        print("array", name, a.dtype.name, *a.shape)
        print("values", *(repr(float(v)) for v in a.ravel(order="F")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
