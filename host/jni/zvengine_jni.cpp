// JNI natives of com.marbix.engine.ZVEngine for a Java host that loads libzvengine.
#include <jni.h>

#include <string>

#include "engine/core/log.h"
#include "engine/device/java/java_bridge.h"
#include "host/capi/zvengine.h"

namespace {
// The handle for the Java side, apart from the C API's own pointer; the natives take no handle
// from Java.
zv_engine* g_engine = nullptr;

// Copies the characters so the JVM's buffer can be released at once. A null string, or a failed
// fetch, gives "".
std::string ToString(JNIEnv* env, jstring s) {
  if (!s) return "";
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c ? c : "";
  if (c) env->ReleaseStringUTFChars(s, c);
  return out;
}
}  // namespace

// The VM calls this while loading the library, before any native can run, so the bridge has its VM
// before an engine exists.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  zv::JavaBridge::AttachVM(vm);
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) { zv::JavaBridge::AttachVM(nullptr); }

extern "C" JNIEXPORT jboolean JNICALL Java_com_marbix_engine_ZVEngine_create(JNIEnv* env, jclass, jstring config) {
  if (g_engine) return JNI_FALSE;
  char err[512] = {0};
  // The temporary string lives until the call returns, which is long enough for c_str().
  g_engine = zv_engine_create(ToString(env, config).c_str(), err, sizeof err);
  if (!g_engine) zv::Log::Error(std::string("ZVEngine.create failed: ") + err);
  return g_engine ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_com_marbix_engine_ZVEngine_receiveNotification(JNIEnv* env, jclass,
                                                                                    jstring json) {
  if (g_engine) zv_engine_receive_notification(g_engine, ToString(env, json).c_str());
}

extern "C" JNIEXPORT void JNICALL Java_com_marbix_engine_ZVEngine_frame(JNIEnv*, jclass, jdouble dt) {
  if (g_engine) zv_engine_frame(g_engine, dt);
}

extern "C" JNIEXPORT void JNICALL Java_com_marbix_engine_ZVEngine_destroy(JNIEnv*, jclass) {
  if (!g_engine) return;
  zv_engine_destroy(g_engine);
  // Cleared so that later calls do nothing and create can run again.
  g_engine = nullptr;
  zv::JavaBridge::ReleaseReferences();
}
