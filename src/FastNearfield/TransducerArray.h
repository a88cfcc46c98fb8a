#ifndef QV_FASTNEARFIELD_TRANSDUCERARRAY_H
#define QV_FASTNEARFIELD_TRANSDUCERARRAY_H

#include "FastNearfield/Transducer.h"

// Base of the arrays of identical elements: their field is formed from the
// field of one element.
class TransducerArray : public Transducer {
public:
    TransducerArray() {}
    ~TransducerArray() override {}
};

#endif
