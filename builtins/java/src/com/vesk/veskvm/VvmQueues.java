package com.vesk.veskvm;

import java.io.File;

/** The shell's Java queues as the JVM's threads reach them, through the bridge library jvm2vvm. */
public final class VvmQueues {
    /** The longest header text, and the size of the header buffers. */
    public static final int HEADER_MAX = 1024;

    static {
        // The file the shell loaded ("jvm2vvm.so" along the library path), so that the natives
        // find the callbacks the shell handed over.
        boolean loaded = false;
        String path = System.getProperty("java.library.path", "");
        for (String dir : path.split(File.pathSeparator)) {
            File f = new File(dir.isEmpty() ? "." : dir, "jvm2vvm.so");
            if (f.isFile()) {
                System.load(f.getAbsolutePath());
                loaded = true;
                break;
            }
        }
        if (!loaded) System.loadLibrary("jvm2vvm");
    }

    private VvmQueues() {}

    /** 0; -1 no such queue; -3 empty bucket; -4 header too long; -5 out of memory; -6, -7 lock failures. */
    public static native int putBucket(int queue, byte[] data, String header);
    /** Bytes copied into buffer (the rest of a longer bucket is dropped); -1, -3, -4 queue empty. */
    public static native int getBucket(int queue, byte[] buffer, byte[] header);
    /** The data size of the oldest bucket, its header into header; -1, -3, -4 queue empty. */
    public static native int lookupQueue(int queue, byte[] header);
    /** 0; -2 no such queue; -3 the queue has a listener in the shell. */
    public static native int installListener(int queue);
    public static native void error(String text);
    public static native void debug(String text);
    public static native boolean debugOn();

    /** A header buffer's text (up to its zero byte). */
    public static String headerText(byte[] header) {
        int n = 0;
        while (n < header.length && header[n] != 0) n++;
        return new String(header, 0, n, java.nio.charset.StandardCharsets.UTF_8);
    }

    /**
     * Takes the oldest bucket whole: its data, or null when the queue is empty or unknown. The
     * Java side's takes go one at a time, so that no other Java thread takes the bucket looked
     * at; a smaller bucket in its place (a 4GL program took it) comes back whole.
     */
    public static synchronized byte[] take(int queue, byte[] header) {
        int size = lookupQueue(queue, null);
        if (size < 0) return null;
        byte[] data = new byte[size];
        int got = getBucket(queue, data, header);
        if (got < 0) return null;
        return got == size ? data : java.util.Arrays.copyOf(data, got);
    }

    static void trace(String text) {
        if (debugOn()) debug(text);
    }
}
