/*
 * Adapts CudaStorage to the raw-pointer compute after checking its element type and size.
 */
#include "Transducer.h"

#include "core/ErrorHandler.h"

void Transducer::compute(CudaStorage* data, Grid3DR<double> const& grid) const
{
    QV_CHECK(data->getType() == CudaStorage::DT_FLOAT, 14, "src/FastNearfield/Transducer");
    // Two floats per grid point.
    QV_CHECK(data->getSize() >= grid.nbPositions()*2, 15, "src/FastNearfield/Transducer");
    compute(static_cast<float*>(data->getHostData()), grid);
}
