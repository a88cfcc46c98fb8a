#ifndef QV_CORE_GRIDUNSTRUCTURED_H
#define QV_CORE_GRIDUNSTRUCTURED_H

#include <vector>

#include "Grid.h"

// Explicit list of points, built from n points given as 3n coordinates (x, y, z).
template <typename T>
class GridUnstructured : public Grid<T> {
public:
    GridUnstructured(size_t n, T const* coords) : positions(n)
    {
        this->size = n;
        for (size_t i = 0; i < n; ++i)
            positions[i] = MVector<T, 3>(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]);
    }
    ~GridUnstructured() override {}

    MVector<T, 3> getPosition(int i) const override { return positions[size_t(i)]; }

private:
    std::vector<MVector<T, 3>> positions;
};

#endif
