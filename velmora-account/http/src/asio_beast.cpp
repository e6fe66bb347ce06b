// The non-template parts of Asio (with its TLS layer) and Beast, compiled once here instead of
// inline in every translation unit that includes them; BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION reach every user through this library's interface.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
