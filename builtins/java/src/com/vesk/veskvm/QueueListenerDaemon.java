package com.vesk.veskvm;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * The Java-side listeners of the shell's queues. The shell announces each bucket put on a queue
 * with a Java listener through dispatchQueueEvent (queue, 0, data size), and the queue's end
 * with the size 0; the listener runs on the daemon's own thread, never on the caller's.
 */
public final class QueueListenerDaemon {
    /** Told of a bucket of the size on the queue (0: perhaps the queue's end; look). */
    public interface Listener {
        void bucketArrived(int queue, int size);
    }

    private static final Map<Integer, Listener> listeners = new ConcurrentHashMap<>();
    private static volatile ExecutorService worker = newWorker();

    private QueueListenerDaemon() {}

    private static ExecutorService newWorker() {
        return Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, "QueueListenerDaemon");
            t.setDaemon(true);
            return t;
        });
    }

    /** Listens to the queue: the result of installing the listener in the shell (0 or negative). */
    public static int listen(int queue, Listener listener) {
        listeners.put(queue, listener);
        int rc = VvmQueues.installListener(queue);
        if (rc != 0) listeners.remove(queue);
        return rc;
    }

    public static void dispatchQueueEvent(int queue, int unused, int size) {
        Listener l = listeners.get(queue);
        if (l == null) return;
        try {
            worker.execute(() -> {
                try {
                    l.bucketArrived(queue, size);
                } catch (RuntimeException e) {
                    VvmQueues.error("Listener of queue " + queue + " failed: " + e);
                }
            });
        } catch (java.util.concurrent.RejectedExecutionException stopped) {
            // stopAll came first
        }
    }

    public static void stopAll() {
        listeners.clear();
        worker.shutdownNow();
        DispatchMethodListener.stop();
    }
}
