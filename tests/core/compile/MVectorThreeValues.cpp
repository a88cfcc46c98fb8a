// Compiled by a CTest with -DQV_ELEMENTS=n: the three-value constructor of a
// vector compiles for n >= 3 and is refused at compile time for fewer elements.
#include "core/MVector.h"

int main()
{
    MVector<double, QV_ELEMENTS> v(1.0, 2.0, 3.0);
    return int(v.data[0]) - 1;
}
