import com.marbix.engine.ZVEngine;
import com.marbix.engine.ZVEngineNotificationReceiver;

/**
 * A Java host in a real JVM: loads the engine library, installs the receiver, loads the template
 * activity and checks the host conversation. Exits 0 when it heard what it expects.
 */
public final class JniHostTest {
    private static boolean heard(ZVEngineNotificationReceiver r, String needle) {
        synchronized (r.received) {
            for (String s : r.received) if (s.contains(needle)) return true;
        }
        return false;
    }

    private static boolean runUntil(ZVEngineNotificationReceiver r, String needle, int frames) {
        for (int i = 0; i < frames; i++) {
            if (heard(r, needle)) return true;
            ZVEngine.frame(1.0 / 60);
        }
        return heard(r, needle);
    }

    public static void main(String[] args) {
        String config = args.length > 0 ? args[0] : "{}";
        ZVEngineNotificationReceiver receiver = new ZVEngineNotificationReceiver();
        ZVEngineNotificationReceiver.instance = receiver;
        int failures = 0;
        for (int cycle = 0; cycle < 2; cycle++) {
            receiver.received.clear();
            if (!ZVEngine.create(config)) {
                System.out.println("FAIL: create");
                System.exit(1);
            }
            if (!runUntil(receiver, "\"activityLoaderReady\"", 30)) { System.out.println("FAIL: no activityLoaderReady"); failures++; }
            ZVEngine.receiveNotification("{\"callbackId\":\"jni-1\",\"action\":\"LoadActivity\",\"activityParams\":{\"sceneName\":\"Template\"}}");
            if (!runUntil(receiver, "\"activityDidLoad\"", 60)) { System.out.println("FAIL: no activityDidLoad"); failures++; }
            if (!heard(receiver, "\"callbackId\":\"jni-1\",\"completed\":true,\"success\":true")) {
                System.out.println("FAIL: no successful callback for jni-1");
                failures++;
            }
            ZVEngine.destroy();
        }
        System.out.println(failures == 0 ? "1 passed, 0 failed" : "0 passed, 1 failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
