#ifndef QV_TESTS_LIMITEDBUF_H
#define QV_TESTS_LIMITEDBUF_H

#include <cstddef>
#include <streambuf>
#include <string>

namespace qvtest {

// A stream buffer that takes a fixed number of characters (kept in text) and
// then refuses every further one, like a device that fills up: a stream
// writing to it goes bad.
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(std::size_t limit) : left_(limit) {}
    std::string text;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (left_ == 0) return traits_type::eof();
        --left_;
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t left_;
};

}  // namespace qvtest

#endif
