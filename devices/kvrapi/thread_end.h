// What a thread keeps from one use of the device to the next is given back when it ends.
#pragma once

namespace kvr {

// Has release(object) called when the calling thread ends; one object per thread. False where
// the system cannot promise it: the caller then keeps nothing past its use.
bool ReleaseAtThreadEnd(void* object, void (*release)(void*));

} // namespace kvr
