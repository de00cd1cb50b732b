package com.vesk.test;

import com.vesk.veskvm.QueueListenerDaemon;
import com.vesk.veskvm.VvmQueues;
import java.nio.charset.StandardCharsets;

/** Methods the shell's tests call, and JVM threads that use the shell's queues. */
public final class Calls {
    private Calls() {}

    public static int add(int a, int b) {
        return a + b;
    }

    /** A long, a double and a string: their sum with the text's length, for the test to check. */
    public static int mix(int l, double d, String s) {
        return l * 1000 + (int) Math.round(d * 10) + s.length() * 100000 + (s.equals("abc") ? 7 : 0);
    }

    public static int sum(int[] values) {
        int s = 0;
        for (int v : values) s += v;
        return s;
    }

    public static int one() {
        return 1;
    }

    public static void nothing() {}

    public static int boom() {
        throw new IllegalStateException("boom");
    }

    /** Waits ms milliseconds, then returns the value. */
    public static int later(int ms, int value) throws InterruptedException {
        Thread.sleep(ms);
        return value;
    }

    private static final java.util.concurrent.CountDownLatch gate = new java.util.concurrent.CountDownLatch(1);

    /** Waits until open() is called: 7, or -1 after a minute. */
    public static int waitAtGate() throws InterruptedException {
        return gate.await(60, java.util.concurrent.TimeUnit.SECONDS) ? 7 : -1;
    }

    public static void open() {
        gate.countDown();
    }

    /** From a thread of its own: puts each character of text as a bucket of that size on the queue. */
    public static void putFromThread(int queue, String text) {
        new Thread(() -> {
            for (int i = 0; i < text.length(); i++) {
                byte[] data = new byte[text.charAt(i) - '0'];
                java.util.Arrays.fill(data, (byte) ('a' + i));
                VvmQueues.putBucket(queue, data, "t" + i);
            }
        }, "putFromThread").start();
    }

    /** Listens to the queue: each bucket comes back on the reply queue with "echo:" before its header. */
    public static int echo(int queue, int reply) {
        return QueueListenerDaemon.listen(queue, (q, size) -> {
            byte[] header = new byte[VvmQueues.HEADER_MAX];
            byte[] data;
            while ((data = VvmQueues.take(q, header)) != null)
                VvmQueues.putBucket(reply, data, "echo:" + VvmQueues.headerText(header));
        });
    }

    /** Puts a bucket of the header's length 1023 and of 1024: the two results, as 1000 * first + second. */
    public static int headers(int queue) {
        String h1023 = "h".repeat(1023), h1024 = "h".repeat(1024);
        int a = VvmQueues.putBucket(queue, new byte[] {1}, h1023);
        int b = VvmQueues.putBucket(queue, new byte[] {1}, h1024);
        return a * 1000 + b;
    }

    private static volatile java.util.concurrent.CountDownLatch back;

    /**
     * The round trip of the benchmark: a thread puts n buckets of size bytes on out (a 4GL
     * listener takes each and puts it on back); a Java listener on back counts them.
     */
    public static int roundTripStart(int out, int backQueue, int n, int size) {
        java.util.concurrent.CountDownLatch latch = new java.util.concurrent.CountDownLatch(n);
        back = latch;
        int rc = QueueListenerDaemon.listen(backQueue, (q, s) -> {
            byte[] data;
            while ((data = VvmQueues.take(q, null)) != null) latch.countDown();
        });
        if (rc != 0) return rc;
        new Thread(() -> {
            byte[] data = new byte[size];
            for (int i = 0; i < n; i++) VvmQueues.putBucket(out, data, null);
        }, "roundTrip").start();
        return 0;
    }

    /** Waits until every bucket came back: 0, or -1 after a minute. */
    public static int roundTripWait() throws InterruptedException {
        return back.await(60, java.util.concurrent.TimeUnit.SECONDS) ? 0 : -1;
    }

    /** The same round trip between two Java threads over ArrayBlockingQueues: its time in microseconds. */
    public static int blockingRoundTrip(int n, int size) throws InterruptedException {
        java.util.concurrent.ArrayBlockingQueue<byte[]> out = new java.util.concurrent.ArrayBlockingQueue<>(1024);
        java.util.concurrent.ArrayBlockingQueue<byte[]> in = new java.util.concurrent.ArrayBlockingQueue<>(1024);
        long start = System.nanoTime();
        Thread putter = new Thread(() -> {
            try {
                for (int i = 0; i < n; i++) out.put(new byte[size]);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        Thread relay = new Thread(() -> {
            try {
                for (int i = 0; i < n; i++) {
                    byte[] b = out.take();
                    in.put(java.util.Arrays.copyOf(b, b.length));
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        putter.start();
        relay.start();
        for (int i = 0; i < n; i++) in.take();
        putter.join();
        relay.join();
        return (int) ((System.nanoTime() - start) / 1000);
    }

    public static String text(byte[] b) {
        return new String(b, StandardCharsets.ISO_8859_1);
    }
}
