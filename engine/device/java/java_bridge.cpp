#include "engine/device/java/java_bridge.h"

#include <jni.h>

#include <map>
#include <mutex>

namespace zv::JavaBridge {

namespace {
struct State {
  std::mutex mu;
  JavaVM* vm = nullptr;
  std::map<std::string, jclass> classes;  // global references, by slashed name
  std::map<std::pair<std::string, std::string>, std::shared_ptr<JavaObjectStandIn>> standIns;
};
State& S() {
  static State s;
  return s;
}

// JNI's FindClass wants "com/example/Main" where callers write "com.example.Main".
std::string Slashed(std::string n) {
  for (auto& c : n)
    if (c == '.') c = '/';
  return n;
}

// Returns the pending exception's text, or an empty string when there is none. The exception is
// cleared before toString is looked up, because ordinary JNI calls are not allowed while one is
// pending.
std::string TakeException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return "";
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = "Java exception";
  if (t) {
    jclass tc = env->GetObjectClass(t);
    jmethodID toString = env->GetMethodID(tc, "toString", "()Ljava/lang/String;");
    if (toString) {
      auto s = static_cast<jstring>(env->CallObjectMethod(t, toString));
      if (s && !env->ExceptionCheck()) {
        const char* c = env->GetStringUTFChars(s, nullptr);
        if (c) {
          text = c;
          env->ReleaseStringUTFChars(s, c);
        }
        env->DeleteLocalRef(s);
      }
      // toString may throw as well; the generic text then stands.
      env->ExceptionClear();
    }
    env->DeleteLocalRef(tc);
    env->DeleteLocalRef(t);
  }
  return text;
}

JavaCallResult CallJni(JavaVM* vm, const std::string& className, const std::string& field,
                       const std::string& method, const std::string& arg) {
  JNIEnv* env = nullptr;
  bool attached = false;
  // A thread the VM does not know yet is attached for this call only. The flag makes sure that a
  // thread attached by someone else is left attached.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
      return {false, "cannot attach thread to the Java VM"};
    attached = true;
  }
  JavaCallResult res;
  std::string slashed = Slashed(className);
  jclass cls = nullptr;
  {
    std::lock_guard lk(S().mu);
    auto it = S().classes.find(slashed);
    if (it != S().classes.end()) cls = it->second;
  }
  if (!cls) {
    jclass local = env->FindClass(slashed.c_str());
    if (!local) {
      res.error = "class not found: " + className + " (" + TakeException(env) + ")";
      if (attached) vm->DetachCurrentThread();
      return res;
    }
    // A local reference is valid only on this thread and for a limited time; the global one can be
    // cached and used from other threads.
    cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    std::lock_guard lk(S().mu);
    S().classes[slashed] = cls;
  }
  // The field must be declared with the class's own type, as a singleton instance is: for
  // com.example.Main the signature is "Lcom/example/Main;".
  jfieldID fid = env->GetStaticFieldID(cls, field.c_str(), ("L" + slashed + ";").c_str());
  if (!fid) {
    // Called to clear the lookup's exception; its text is dropped in favour of the message below.
    TakeException(env);
    res.error = "static field not found: " + className + "." + field;
  } else {
    jobject inst = env->GetStaticObjectField(cls, fid);
    if (!inst) {
      res.error = "static field is null: " + className + "." + field;
    } else {
      jclass ic = env->GetObjectClass(inst);
      // Looked up on the object's runtime class, so a subclass works too. The method must take one
      // String and return void.
      jmethodID mid = env->GetMethodID(ic, method.c_str(), "(Ljava/lang/String;)V");
      if (!mid) {
        TakeException(env);
        res.error = "method not found: " + method;
      } else {
        jstring js = env->NewStringUTF(arg.c_str());
        env->CallVoidMethod(inst, mid, js);
        std::string ex = TakeException(env);
        if (js) env->DeleteLocalRef(js);
        if (!ex.empty()) res.error = ex;
        else res.ok = true;
      }
      // Released by hand, since a native thread that stays attached has no return to Java that
      // would free them.
      env->DeleteLocalRef(ic);
      env->DeleteLocalRef(inst);
    }
  }
  if (attached) vm->DetachCurrentThread();
  return res;
}
}  // namespace

void AttachVM(void* vm) {
  // Must come before the lock, because ReleaseReferences takes the same mutex, and before the
  // pointer changes, because deleting the references needs the old VM.
  if (!vm) ReleaseReferences();
  std::lock_guard lk(S().mu);
  S().vm = static_cast<JavaVM*>(vm);
}

bool HasVM() {
  std::lock_guard lk(S().mu);
  return S().vm != nullptr;
}

void ReleaseReferences() {
  std::map<std::string, jclass> classes;
  JavaVM* vm;
  {
    std::lock_guard lk(S().mu);
    // Swapping the cache out under the lock lets the JNI calls below run without it.
    classes.swap(S().classes);
    vm = S().vm;
  }
  if (!vm || classes.empty()) return;
  JNIEnv* env = nullptr;
  bool attached = false;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    attached = true;
  }
  for (auto& [n, c] : classes) env->DeleteGlobalRef(c);
  if (attached) vm->DetachCurrentThread();
}

void SetStandIn(const std::string& className, const std::string& field, std::shared_ptr<JavaObjectStandIn> obj) {
  std::lock_guard lk(S().mu);
  if (obj) S().standIns[{className, field}] = std::move(obj);
  else S().standIns.erase({className, field});
}

void ClearStandIns() {
  std::lock_guard lk(S().mu);
  S().standIns.clear();
}

JavaCallResult CallStaticFieldMethod(const std::string& className, const std::string& field,
                                     const std::string& method, const std::string& arg) {
  JavaVM* vm;
  std::shared_ptr<JavaObjectStandIn> standIn;
  {
    std::lock_guard lk(S().mu);
    vm = S().vm;
    auto it = S().standIns.find({className, field});
    if (it != S().standIns.end()) standIn = it->second;
  }
  if (vm) return CallJni(vm, className, field, method, arg);
  if (!standIn) return {false, "class not found: " + className};
  try {
    if (!standIn->Call(method, arg)) return {false, "method not found: " + method};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  return {true, ""};
}

}  // namespace zv::JavaBridge
