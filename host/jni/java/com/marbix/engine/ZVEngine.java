package com.marbix.engine;

/** The engine's natives, as a Java host calls them. */
public final class ZVEngine {
    static {
        System.loadLibrary("zvengine");
    }

    private ZVEngine() {}

    public static native boolean create(String configJson);
    public static native void receiveNotification(String json);
    public static native void frame(double deltaSeconds);
    public static native void destroy();
}
