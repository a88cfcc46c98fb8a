#ifndef QV_CORE_CUDASTORAGE_H
#define QV_CORE_CUDASTORAGE_H

#include <cstddef>

// A host array paired with a device copy of it. The owner of a computation
// hands one object to a model, which allocates the device side, uploads, runs
// kernels on the device pointer and downloads the result into the host array.
class CudaStorage {
public:
    enum StorageType { DT_FLOAT = 0, DT_DOUBLE = 1 };

    // Device work of the mirrors; every size is in bytes.
    struct DataHelper {
        // Allocates d_data first when it is null, then copies host to device.
        static void toGPU(void*& d_data, void* data, size_t size);
        static void toCPU(void* d_data, void* data, size_t size);
        // Frees a non-null device buffer and nulls the pointer.
        static void freeGPU(void*& d_data);
        static void allocateGPU(void** d_arrayr, size_t size);
    };

    explicit CudaStorage(StorageType t) : data_type(t) {}
    StorageType getType() const { return data_type; }

    virtual void toGPU() = 0;
    virtual void toCPU() = 0;
    virtual void allocate() = 0;
    virtual void* getDeviceData() = 0;
    virtual void* getHostData() = 0;
    // Number of scalar elements (an interleaved complex array of n points has 2n).
    virtual size_t getSize() const = 0;

protected:
    ~CudaStorage() {}
    CudaStorage(CudaStorage const&) = default;
    CudaStorage& operator=(CudaStorage const&) = default;

private:
    StorageType data_type;
};

template <typename T>
struct CudaStorageTypeOf;
template <>
struct CudaStorageTypeOf<float> {
    static constexpr CudaStorage::StorageType value = CudaStorage::DT_FLOAT;
};
template <>
struct CudaStorageTypeOf<double> {
    static constexpr CudaStorage::StorageType value = CudaStorage::DT_DOUBLE;
};

// A contiguous array of n elements of T: the host memory belongs to the
// caller, the device buffer to the adapter (freed by its destructor). An
// adapter of no elements never touches the device.
template <typename T>
class CudaLinearStorageAdapter : public CudaStorage {
public:
    CudaLinearStorageAdapter(size_t n, T* hostData)
        : CudaStorage(CudaStorageTypeOf<T>::value), size(n), data(hostData), d_data(nullptr)
    {
    }
    // The adapter owns its device buffer: no copies.
    CudaLinearStorageAdapter(CudaLinearStorageAdapter const&) = delete;
    CudaLinearStorageAdapter& operator=(CudaLinearStorageAdapter const&) = delete;

    void toGPU() override
    {
        if (size == 0) return;
        void* d = d_data;
        DataHelper::toGPU(d, data, bytes());
        d_data = static_cast<T*>(d);
    }
    void toCPU() override
    {
        if (size == 0) return;
        DataHelper::toCPU(d_data, data, bytes());
    }
    // Allocates the device buffer; an existing one is freed first.
    void allocate() override
    {
        if (size == 0) return;
        release();
        void* d = nullptr;
        DataHelper::allocateGPU(&d, bytes());
        d_data = static_cast<T*>(d);
    }
    void* getDeviceData() override { return d_data; }
    void* getHostData() override { return data; }
    size_t getSize() const override { return size; }

    virtual ~CudaLinearStorageAdapter() { release(); }

private:
    size_t bytes() const { return size * sizeof(T); }
    void release()
    {
        void* d = d_data;
        DataHelper::freeGPU(d);
        d_data = nullptr;
    }

    size_t size;
    T* data;
    T* d_data;
};

#endif
