"""Reads a legacy VTK structured-points file with VTK's own reader and prints
what it found: dimensions, origin, spacing, the world position of every point
and every scalar value, one item per line. With --no-points after the file
name the positions are left out (large grids)."""
import sys

from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOLegacy import vtkStructuredPointsReader


def main(path, points=True):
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
    for i in range(n if points else 0):
        print("point", *(repr(v) for v in image.GetPoint(i)))
    if scalars is not None:
        values = vtk_to_numpy(scalars).astype(float).ravel().tolist()
        if values:
            sys.stdout.write("".join("value %r\n" % v for v in values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], "--no-points" not in sys.argv[2:]))
