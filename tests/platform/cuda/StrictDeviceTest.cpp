// What a GPU refuses is refused here too, before anything runs: static shared
// memory beyond the device's share per block, constant memory beyond 64 KiB per
// module, and host pointers and freed buffers passed to a kernel.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "CudaTestSupport.h"

__constant__ float qvtest_strict_weights[4];
QV_DEVICE_SYMBOL(qvtest_strict_weights);

namespace {

// Fills a static shared tile of Floats floats and writes its sum.
template <int Floats>
__global__ void sharedTile(float* out)
{
    __shared__ float tile[Floats];
    for (int i = int(threadIdx.x); i < Floats; i += int(blockDim.x)) tile[i] = 1.0f;
    __syncthreads();
    if (threadIdx.x == 0) {
        float s = 0.0f;
        for (int i = 0; i < Floats; ++i) s += tile[i];
        out[0] = s;
    }
}

// Two tiles that fit the default device's 16 KiB apart, not together.
__global__ void twoTiles(float* out)
{
    __shared__ float a[2500];
    __shared__ float b[2500];
    a[threadIdx.x] = 1.0f;
    b[threadIdx.x] = 2.0f;
    __syncthreads();
    out[threadIdx.x] = a[threadIdx.x] + b[threadIdx.x];
}

TEST_F(CudaTest, StaticSharedMemoryBeyondTheBlocksShareIsRefusedAndNothingRuns)
{
    {
        DeviceBuffer<float> out(std::vector<float>(32, -1.0f));
        QV_LAUNCH((sharedTile<4096>), 1, 32)(out.ptr);  // 16 KiB: the whole share
        ASSERT_EQ(cudaSuccess, cudaGetLastError());
        EXPECT_EQ(4096.0f, out.read()[0]);

        DeviceBuffer<float> untouched(std::vector<float>(32, -1.0f));
        QV_LAUNCH((sharedTile<4097>), 1, 32)(untouched.ptr);
        EXPECT_EQ(cudaErrorInvalidValue, cudaGetLastError());
        QV_LAUNCH(twoTiles, 1, 32)(untouched.ptr);
        EXPECT_EQ(cudaErrorInvalidValue, cudaGetLastError());
        EXPECT_EQ(std::vector<float>(32, -1.0f), untouched.read());
    }
    // A device with 48 KiB per block runs both.
    cudaDeviceProp larger = qvcuda::firstGenerationDevice();
    larger.sharedMemPerBlock = 49152;
    qvcuda::installDevices({larger});
    DeviceBuffer<float> ran(std::vector<float>(32, -1.0f));
    QV_LAUNCH((sharedTile<4097>), 1, 32)(ran.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ(4097.0f, ran.read()[0]);
    QV_LAUNCH(twoTiles, 1, 32)(ran.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ(std::vector<float>(32, 3.0f), ran.read());
}

// A first launch that finds no descriptor to read its module's symbols runs
// its blocks whole, as for a module without symbols; the next launch reads
// them and refuses the kernel whose shared memory is beyond the block's share.
void launchWithoutDescriptorsThenWith()
{
    rlimit files;
    require(getrlimit(RLIMIT_NOFILE, &files) == 0, "getrlimit");
    rlimit const before = files;
    files.rlim_cur = 64;
    require(setrlimit(RLIMIT_NOFILE, &files) == 0, "setrlimit");
    std::vector<int> taken;
    for (int fd; (fd = dup(2)) >= 0;) taken.push_back(fd);
    DeviceBuffer<float> out(std::vector<float>(32, -1.0f));
    QV_LAUNCH((sharedTile<4097>), 1, 32)(out.ptr);
    require(cudaGetLastError() == cudaSuccess, "the first launch runs");
    for (int fd : taken) close(fd);
    require(setrlimit(RLIMIT_NOFILE, &before) == 0, "setrlimit back");
    QV_LAUNCH((sharedTile<4097>), 1, 32)(out.ptr);
    require(cudaGetLastError() == cudaErrorInvalidValue, "the next launch refused");
    allRequirementsMet();
}

TEST_F(CudaTest, AModuleThatCouldNotBeReadAtAFirstLaunchIsReadAtTheNext)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' checks of memory need descriptors of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchWithoutDescriptorsThenWith(), ::testing::ExitedWithCode(0), "done");
}

TEST_F(CudaTest, ConstantMemoryBeyond64KiBInAModuleIsRefusedWhenRegistered)
{
    void* module = dlopen(QVCUDA_OVERFULL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    using Upload = cudaError_t (*)(const char*, float, float*);
    auto upload = reinterpret_cast<Upload>(dlsym(module, "qvtestUpload"));
    ASSERT_NE(nullptr, upload);
    float result = 0.0f;
    // The two symbols that fill the 64 KiB are there, the one beyond is not.
    EXPECT_EQ(cudaSuccess, upload("qvtest_first_half", 1.0f, &result));
    EXPECT_EQ(cudaSuccess, upload("qvtest_second_half", 1.0f, &result));
    result = -1.0f;
    EXPECT_EQ(cudaErrorInvalidSymbol, upload("qvtest_beyond", 5.0f, &result));
    EXPECT_EQ(cudaErrorInvalidSymbol, cudaGetLastError());
    EXPECT_EQ(-1.0f, result);
    dlclose(module);
}

__global__ void addWeights(float* out, const float* weights, const float* extra)
{
    out[threadIdx.x] += weights[threadIdx.x] + (extra ? extra[threadIdx.x] : 0.0f);
}

TEST_F(CudaTest, AHostPointerOrAFreedBufferAsAKernelArgumentIsAnIllegalAddressLeftPending)
{
    float const w[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    ASSERT_EQ(cudaSuccess, cudaMemcpyToSymbol(qvtest_strict_weights, w, sizeof w));
    DeviceBuffer<float> out(std::vector<float>(4, 0.0f));
    DeviceBuffer<float> extra(std::vector<float>(8, 10.0f));
    // Device memory (also inside an allocation), a constant symbol, null.
    QV_LAUNCH(addWeights, 1, 4)(out.ptr, qvtest_strict_weights, extra.ptr + 4);
    QV_LAUNCH(addWeights, 1, 4)(out.ptr, extra.ptr, nullptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ((std::vector<float>{21.0f, 22.0f, 23.0f, 24.0f}), out.read());

    std::vector<float> heap(4, 0.0f);
    float stack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A freed buffer, whose addresses the runtime may hand out again.
    float* freed = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&freed, 4 * sizeof(float)));
    ASSERT_EQ(cudaSuccess, cudaFree(freed));
    struct Case {
        float* out;
        const float* weights;
        const float* extra;
    };
    for (Case c : {Case{heap.data(), extra.ptr, nullptr}, Case{out.ptr, stack, nullptr},
                   Case{out.ptr, extra.ptr, heap.data()}, Case{out.ptr, freed, nullptr}, Case{freed, extra.ptr, nullptr}}) {
        QV_LAUNCH(addWeights, 1, 4)(c.out, c.weights, c.extra);
        EXPECT_EQ(cudaErrorIllegalAddress, cudaPeekAtLastError());
        EXPECT_EQ(cudaErrorIllegalAddress, cudaGetLastError());
    }
    EXPECT_EQ(std::vector<float>(4, 0.0f), heap);
    EXPECT_EQ((std::vector<float>{21.0f, 22.0f, 23.0f, 24.0f}), out.read());
}

}  // namespace
