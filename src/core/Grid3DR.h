#ifndef QV_CORE_GRID3DR_H
#define QV_CORE_GRID3DR_H

#include <ostream>

#include "Grid.h"
#include "MMatrix.h"

// Regular grid of dimx x dimy x dimz points placed by a 4x4 homogeneous
// transform. Point (ix, iy, iz) has the flat index ix + dimx (iy + dimy iz).
template <typename T>
class Grid3DR : public Grid<T> {
public:
    Grid3DR(int dimx, int dimy, int dimz) : dimx_(dimx), dimy_(dimy), dimz_(dimz)
    {
        this->size = count();
        transform.makeIdentity();
        invtransform.makeIdentity();
    }

    // isInverse is accepted for callers that pass it; the transform given is
    // always the grid's transform.
    Grid3DR(MMatrix4<T> const& transform_, bool /*isInverse*/, int dimx, int dimy, int dimz)
        : transform(transform_), invtransform(transform_), dimx_(dimx), dimy_(dimy), dimz_(dimz)
    {
        this->size = count();
        invtransform.invert();
    }

    Grid3DR(Grid3DR const& o)
        : Grid<T>(o), transform(o.transform), invtransform(o.invtransform), dimx_(o.dimx_),
          dimy_(o.dimy_), dimz_(o.dimz_)
    {
        this->size = count();
    }
    Grid3DR& operator=(Grid3DR const&) = default;
    ~Grid3DR() override {}

    MMatrix4<T> const& getTransform() const { return transform; }
    MMatrix4<T> const& getInverseTransform() const { return invtransform; }

    size_t dimx() const { return size_t(dimx_); }
    size_t dimy() const { return size_t(dimy_); }
    size_t dimz() const { return size_t(dimz_); }

    T getDx() const { return transform(0, 0); }
    T getDy() const { return transform(1, 1); }
    T getDz() const { return transform(2, 2); }

    MVector<T, 3> getPosition(int i) const override
    {
        int const ix = i % dimx_;
        int const t = i / dimx_;
        int const iy = t % dimy_;
        int const iz = t / dimy_;
        return getPosition(ix, iy, iz);
    }

    MVector<T, 3> getPosition(int x, int y, int z) const
    {
        return transform.transformH(MVector<T, 3>(T(x), T(y), T(z)));
    }

    // Flat index of (x, y, z) and the inside test; not used by the models.
    size_t index(int x, int y, int z) const
    {
        return size_t(x) + size_t(dimx_) * (size_t(y) + size_t(dimy_) * size_t(z));
    }
    bool inside(int x, int y, int z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < dimx_ && y < dimy_ && z < dimz_;
    }

private:
    // Point count in 64-bit arithmetic; a negative dimension counts as 0.
    size_t count() const
    {
        if (dimx_ <= 0 || dimy_ <= 0 || dimz_ <= 0) return 0;
        return size_t(dimx_) * size_t(dimy_) * size_t(dimz_);
    }

    MMatrix4<T> transform;
    MMatrix4<T> invtransform;
    int dimx_, dimy_, dimz_;
};

template <typename T>
std::ostream& operator<<(std::ostream& os, Grid3DR<T> const& g)
{
    os << "Grid3DR: [" << g.dimx() << " " << g.dimy() << " " << g.dimz() << "]" << g.getTransform()
       << std::endl;
    return os;
}

#endif
