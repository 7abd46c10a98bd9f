// The owner of an OpenSSL object: freed with the library's own call for its
// type, e.g. OpenSslOwner<BIO, BIO_free_all>.
#pragma once

#include <memory>

template <auto Free> struct OpenSslFree {
    template <typename T> void operator()(T* object) const { Free(object); }
};

template <typename T, auto Free> using OpenSslOwner = std::unique_ptr<T, OpenSslFree<Free>>;
