package com.marbix.engine;

import java.util.ArrayList;
import java.util.List;

/** The host's receiver of the engine's messages: the engine calls instance.sendNotificationToNativeHost. */
public class ZVEngineNotificationReceiver {
    public static ZVEngineNotificationReceiver instance;

    public final List<String> received = new ArrayList<>();

    public void sendNotificationToNativeHost(String json) {
        synchronized (received) {
            received.add(json);
        }
    }
}
