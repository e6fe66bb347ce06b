// The non-template parts of Asio (with its TLS layer) and Beast, compiled once here instead of
// inline in every translation unit that includes them. BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION reach every user through the tressavo_asio interface, so no
// program mixes the header-only and the separately compiled forms of the same functions.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
