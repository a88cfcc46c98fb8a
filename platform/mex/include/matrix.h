#ifndef QV_PLATFORM_MEX_MATRIX_H
#define QV_PLATFORM_MEX_MATRIX_H

// The MX array interface of the MATLAB host stand-in (library qvmexhost).
//
// An mxArray holds a numeric, logical or character array of at least two
// dimensions (trailing singleton dimensions beyond the second are dropped).
// Values are stored in column-major order; a complex array keeps its real and
// its imaginary parts in two separate blocks. Character arrays hold 16-bit
// code units. A sparse array is a double array in compressed-column form.
//
// Arrays created during a plug-in call belong to that call: the ones stored
// in plhs go to the caller, every other one is freed when the call ends.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;

typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#ifdef __cplusplus
typedef char16_t mxChar;
typedef bool mxLogical;
#else
typedef unsigned short mxChar;
typedef _Bool mxLogical;
#endif

/* Creation. The numeric creators accept the numeric classes and, real only,
   mxLOGICAL_CLASS and mxCHAR_CLASS; any other class gives NULL. Values start
   at zero. */
mxArray* mxCreateNumericArray_730(mwSize ndim, const mwSize* dims, mxClassID classid,
                                  mxComplexity flag);
mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID classid, mxComplexity flag);
mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateLogicalScalar(mxLogical value);
/* A 1 x n character array of the bytes of str (0 x 0 for an empty text). */
mxArray* mxCreateString(const char* str);
/* An m x n sparse double array with room for nzmax non-zero values. */
mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
mxArray* mxDuplicateArray(const mxArray* a);
/* Frees an array. NULL, and arrays a plug-in call does not own, are ignored. */
void mxDestroyArray(mxArray* a);

/* Data blocks (NULL for an empty array; mxGetPi/mxGetImagData NULL for a real one). */
double* mxGetPr(const mxArray* a);
double* mxGetPi(const mxArray* a);
void* mxGetData(const mxArray* a);
void* mxGetImagData(const mxArray* a);
mwIndex* mxGetIr_730(const mxArray* a);
mwIndex* mxGetJc_730(const mxArray* a);
mwSize mxGetNzmax_730(const mxArray* a);

/* Shape. */
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a);
mwSize mxGetNumberOfDimensions_730(const mxArray* a);
const mwSize* mxGetDimensions_730(const mxArray* a);
size_t mxGetNumberOfElements(const mxArray* a);
size_t mxGetElementSize(const mxArray* a);
int mxIsEmpty(const mxArray* a);

/* The first real value converted to double. As in Octave: a full empty array
   raises the error "invalid conversion from <kind> matrix to real scalar"
   (kind: real, complex, character, bool or the integer class name); a sparse
   array answers its first stored value, 0 when it stores none. */
double mxGetScalar(const mxArray* a);

/* Class. mxIsClass knows the class names ("double", "char", ...) and also
   "numeric"; like MATLAB and Octave it answers false for "sparse" (a sparse
   array's class is "double"): sparse is what mxIsSparse tells. */
mxClassID mxGetClassID(const mxArray* a);
const char* mxGetClassName(const mxArray* a);
int mxIsClass(const mxArray* a, const char* name);
int mxIsComplex(const mxArray* a);
int mxIsSparse(const mxArray* a);
int mxIsChar(const mxArray* a);
int mxIsDouble(const mxArray* a);
int mxIsSingle(const mxArray* a);
int mxIsInt32(const mxArray* a);
int mxIsLogical(const mxArray* a);
int mxIsNumeric(const mxArray* a);

/* Text: a newly allocated zero-terminated copy of a character array (one byte
   per code unit, column-major), NULL for any other array. Released with
   mxFree or when the plug-in call ends. */
char* mxArrayToString(const mxArray* a);

/* Memory that the host reclaims at the end of the call unless freed before. */
void* mxMalloc(size_t n);
void* mxCalloc(size_t n, size_t size);
void mxFree(void* p);

#ifdef __cplusplus
}
#endif

/* The plain names the plug-ins write. */
#define mxCreateNumericArray mxCreateNumericArray_730
#define mxCreateNumericMatrix mxCreateNumericMatrix_730
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateSparse mxCreateSparse_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxGetDimensions mxGetDimensions_730
#define mxGetIr mxGetIr_730
#define mxGetJc mxGetJc_730
#define mxGetNzmax mxGetNzmax_730

#endif
