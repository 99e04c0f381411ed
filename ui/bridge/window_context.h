// WindowContext: what is process-wide for one window in the product's design,
// kept per window instead (no globals). The bridge keeps here whether the
// window's binding exists; later layers add the window's own objects.
//
// Loop thread only.
#pragma once

namespace tellmora::bridge {

class WindowContext {
 public:
  WindowContext() = default;
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  // Marks the window's binding as created; false when it already was (a
  // window gets one binding for its whole life, even if creating it failed).
  bool claimBinding() {
    if (bindingClaimed_) return false;
    bindingClaimed_ = true;
    return true;
  }

 private:
  bool bindingClaimed_ = false;
};

}  // namespace tellmora::bridge
