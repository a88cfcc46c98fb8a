#ifndef QV_CORE_GRID_H
#define QV_CORE_GRID_H

#include <cstddef>

#include "MVector.h"

// Abstract point set: a point count and a position lookup by index.
template <typename T>
class Grid {
public:
    virtual ~Grid() {}
    virtual MVector<T, 3> getPosition(int index) const = 0;
    size_t nbPositions() const { return size; }

protected:
    Grid() : size(0) {}
    Grid(Grid const&) = default;
    Grid& operator=(Grid const&) = default;

    size_t size;
};

#endif
