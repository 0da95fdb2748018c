#pragma once
// The bridge to the host's Java classes: read a class's static field and call a method on the
// object found there with one string argument. Through JNI when a Java VM is attached (the engine
// was loaded by a Java host); otherwise through in-process stand-ins registered by class name,
// which is how desktop hosts, zvhost and the tests receive what the system sends.
#include <functional>
#include <memory>
#include <string>

namespace zv {

// An in-process object standing in for a Java object: methods by name taking one string.
class JavaObjectStandIn {
 public:
  virtual ~JavaObjectStandIn() = default;
  // Returns false when the object has no such method.
  virtual bool Call(const std::string& method, const std::string& arg) = 0;
};

// A stand-in whose one method forwards to a function.
class FunctionReceiver : public JavaObjectStandIn {
 public:
  FunctionReceiver(std::string method, std::function<void(const std::string&)> fn)
      : method_(std::move(method)), fn_(std::move(fn)) {}
  bool Call(const std::string& method, const std::string& arg) override {
    if (method != method_) return false;
    fn_(arg);
    return true;
  }

 private:
  std::string method_;
  std::function<void(const std::string&)> fn_;
};

struct JavaCallResult {
  bool ok = false;
  std::string error;  // why the call failed: class, field or method missing, or what Java threw
};

namespace JavaBridge {
// Attach the Java VM (from JNI_OnLoad). Null detaches it.
void AttachVM(void* javaVM);
bool HasVM();
// Drops every global reference the bridge holds (before the VM or the engine goes away).
void ReleaseReferences();

// Register (or with null, remove) the object held by `className`'s static field `field`.
void SetStandIn(const std::string& className, const std::string& field, std::shared_ptr<JavaObjectStandIn> obj);
void ClearStandIns();

// Reads the static field and calls `method(String)` on its value. Exceptions thrown by Java are
// cleared and reported in the result.
JavaCallResult CallStaticFieldMethod(const std::string& className, const std::string& field,
                                     const std::string& method, const std::string& arg);
}  // namespace JavaBridge

}  // namespace zv
