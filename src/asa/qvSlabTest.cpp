// The test program of the angular-spectrum library: a fixed 128 x 128 source
// plane (every sample 1, taken as a spectrum) times the restricted
// transfer-function plane of each of 128 depths i/300 (i = 1 to 128),
// transformed back, written as magnitudes to /tmp/out.vtk (legacy VTK,
// scalars "test_asa"). No arguments.

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "asa/AngularSpectrumApproach.h"
#include "core/Grid3DR.h"
#include "core/IO.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"

namespace {

int propagate()
{
    OutputFile output("/tmp/out.vtk", "qvSlabTest");
    output.noteName();  // a name refused after the computation changed meanwhile

    typedef AngularSpectrumApproach<float>::ComplexArrayT Plane;
    int const N = 128;
    size_t const planeSize = size_t(N) * N;
    Plane field(planeSize), H(planeSize), tmp(planeSize), volume(planeSize * N);
    Grid3DR<double> const plane(N, N, 1);

    AngularSpectrumApproach<float> model(N);
    model.param.initTest();
    model.initWavenumbers();
    initField<float>(field);

    for (int i = 1; i <= N; ++i) {
        double const z = i * 0.0033333333333333335;
        model.initHp(H, plane, z, true);
        model.multAndBacktransform(tmp, field, H);
        std::copy(tmp.begin(), tmp.end(), volume.begin() + std::ptrdiff_t(planeSize * size_t(i - 1)));
    }

    std::vector<double> magnitudes(volume.size());
    for (size_t n = 0; n < volume.size(); ++n) magnitudes[n] = double(std::abs(volume[n]));

    if (!output.open()) return 1;
    IO::export_data_vtk(output.stream(), "test_asa", Grid3DR<double>(N, N, N), magnitudes);
    return output.close() ? 0 : 1;
}

}  // namespace

int main() { return qvprogram::run("qvSlabTest", propagate); }
