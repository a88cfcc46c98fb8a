"""Reads a legacy VTK structured-points file with VTK's own reader and prints
what it found: dimensions, origin, spacing, the world position of every point
and every scalar value, one item per line."""
import sys

from vtkmodules.vtkIOLegacy import vtkStructuredPointsReader


def main(path):
    reader = vtkStructuredPointsReader()
    reader.SetFileName(path)
    reader.Update()
    if not reader.IsFileStructuredPoints():
        print("not structured points")
        return 1
    image = reader.GetOutput()
    print("dimensions", *image.GetDimensions())
    print("origin", *(repr(v) for v in image.GetOrigin()))
    print("spacing", *(repr(v) for v in image.GetSpacing()))
    scalars = image.GetPointData().GetScalars()
    n = image.GetNumberOfPoints()
    print("points", n)
    print("scalars", scalars.GetName() if scalars is not None else "none")
    for i in range(n):
        print("point", *(repr(v) for v in image.GetPoint(i)))
    for i in range(scalars.GetNumberOfTuples() if scalars is not None else 0):
        print("value", repr(scalars.GetTuple1(i)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
