/* The engine as a shared library: a small C API for native hosts. */
#ifndef ZVENGINE_H
#define ZVENGINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zv_engine zv_engine;
/* Receives every message the system sends to the host, as JSON text. */
typedef void (*zv_receiver_fn)(const char* json, void* user);

/* Creates the engine from a JSON configuration (the same options as zvhost's: dataDir,
 * persistentDir, tempDir, screenWidth, screenHeight, contentUrl, apiUrl, ...; "{}" for the
 * defaults). Returns NULL and writes the reason into `error` on failure. One engine at a time. */
zv_engine* zv_engine_create(const char* config_json, char* error, size_t error_size);
/* Queues one host notification; it is handled in the next frame. */
void zv_engine_receive_notification(zv_engine* e, const char* json);
/* Runs one frame of `delta_seconds`. */
void zv_engine_frame(zv_engine* e, double delta_seconds);
/* The in-process receiver, used when no Java VM is attached. */
void zv_engine_set_receiver(zv_engine* e, zv_receiver_fn fn, void* user);
/* Releases everything the engine holds; create works again afterwards. */
void zv_engine_destroy(zv_engine* e);

#ifdef __cplusplus
}
#endif

#endif
