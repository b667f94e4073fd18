// The guard of one C handle, as the library and its command-line tool both
// hold descriptors and libraries. Internal: not installed.
#ifndef HOSTNAME_INTERNAL_OWNER_H
#define HOSTNAME_INTERNAL_OWNER_H

namespace guard {

// Owns one C handle and closes it when it goes out of scope. close() does it
// earlier, where the order of effects is fixed, and hands back what the
// closing call reported.
template <typename Handle, auto Close, Handle kNone = Handle{}>
class Owner {
 public:
  explicit Owner(Handle handle = kNone) : handle_(handle) {}
  ~Owner() {
    if (handle_ != kNone) Close(handle_);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const { return handle_; }
  Handle release() {
    const Handle handle = handle_;
    handle_ = kNone;
    return handle;
  }
  // Closes the handle held, if any, and holds this one instead.
  void reset(Handle handle) {
    if (handle_ != kNone) Close(handle_);
    handle_ = handle;
  }
  explicit operator bool() const { return handle_ != kNone; }
  auto close() {
    const Handle handle = handle_;
    handle_ = kNone;
    return Close(handle);
  }

 private:
  Handle handle_;
};

}  // namespace guard

#endif
