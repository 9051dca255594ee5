// Boost.URL (Debian's 1.81) is not header-only: its sources are compiled here, once, so that every
// platform's build carries the same URL reader without a library of its own to link.
#include <boost/url/src.hpp>
