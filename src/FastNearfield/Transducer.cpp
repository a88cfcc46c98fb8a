#include "Transducer.h"

#include "core/ErrorHandler.h"

extern "C" {
int do_timing = 0;
double global_time = 0.0;
}

void Transducer::compute(CudaStorage* data, Grid3DR<double> const& grid) const
{
    QV_CHECK(data->getType() == CudaStorage::DT_FLOAT, 14, "src/FastNearfield/Transducer");
    QV_CHECK(data->getSize() >= grid.nbPositions()*2, 15, "src/FastNearfield/Transducer");
    compute(static_cast<float*>(data->getHostData()), grid);
}
