// The heap is a template for its two key types; instantiating both here keeps every user from
// compiling it again.
#include "ds/pq.h"

namespace zarvel {

template class AddressablePq<i64>;
template class AddressablePq<f64>;

}  // namespace zarvel
