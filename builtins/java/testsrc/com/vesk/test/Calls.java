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

    public static String text(byte[] b) {
        return new String(b, StandardCharsets.ISO_8859_1);
    }
}
