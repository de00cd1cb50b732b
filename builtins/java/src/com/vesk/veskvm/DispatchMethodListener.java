package com.vesk.veskvm;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * The dispatcher of the shell's static method calls. A call arrives as a bucket on the call
 * queue: kind (1 no result, 2 result wanted), for kind 2 the return queue, 0, the calling
 * process and the synchronous byte, then the class and method names and the arguments (type
 * 'l', 'd' or 's', dimensions, sizes, values; little-endian). The method's result (its int value;
 * 0 for void) goes back as a bucket with the header "result:<pid>" and the number as text; a
 * method that cannot be called or throws answers a text that is no number. Synchronous calls run
 * one after another on the dispatcher's thread, the others each on a thread of their own.
 */
public final class DispatchMethodListener {
    private static volatile int callQueue = -1;
    private static final ExecutorService serial = Executors.newSingleThreadExecutor(r -> daemon(r, "DispatchMethodListener"));
    private static final ExecutorService parallel = Executors.newCachedThreadPool(r -> daemon(r, "DispatchMethodCall"));

    private DispatchMethodListener() {}

    private static Thread daemon(Runnable r, String name) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        return t;
    }

    public static void start(int queue) {
        callQueue = queue;
        int rc = QueueListenerDaemon.listen(queue, (q, size) -> drain());
        if (rc != 0) throw new IllegalStateException("cannot listen to the call queue " + queue + ": " + rc);
        VvmQueues.trace("DispatchMethodListener listens to queue " + queue);
    }

    static void stop() {
        callQueue = -1;
        serial.shutdownNow();
        parallel.shutdownNow();
    }

    private static void drain() {
        byte[] message;
        while (callQueue >= 0 && (message = VvmQueues.take(callQueue, null)) != null) {
            Call c;
            try {
                c = Call.parse(message);
            } catch (RuntimeException e) {
                VvmQueues.error("Unreadable method call: " + e);
                continue;
            }
            if (c.synchronous) serial.execute(c::run);
            else parallel.execute(c::run);
        }
    }

    static final class Call {
        int kind, returnQueue, pid;
        boolean synchronous;
        String className, methodName;
        final List<Object> args = new ArrayList<>();

        static Call parse(byte[] message) {
            ByteBuffer b = ByteBuffer.wrap(message).order(ByteOrder.LITTLE_ENDIAN);
            Call c = new Call();
            c.kind = b.get();
            if (c.kind == 2) {
                c.returnQueue = b.getInt();
                b.getInt();
                c.pid = b.getInt();
                c.synchronous = b.get() != 0;
            }
            c.className = text(b, b.getInt()).replace('/', '.');
            c.methodName = text(b, b.getInt());
            int count = b.get() & 0xFF;
            for (int i = 0; i < count; i++) c.args.add(argument(b));
            return c;
        }

        private static String text(ByteBuffer b, int n) {
            byte[] t = new byte[n];
            b.get(t);
            return new String(t, StandardCharsets.ISO_8859_1);
        }

        private static Object argument(ByteBuffer b) {
            char type = (char) b.get();
            int dims = b.get() & 0xFF;
            if (type == 's' && dims == 1) return text(b, b.getInt());
            if (dims == 0) {
                if (type == 'l') return b.getInt();
                if (type == 'd') return b.getDouble();
                throw new IllegalArgumentException("argument of type " + type);
            }
            int[] sizes = new int[dims];
            int count = 1;
            for (int i = 0; i < dims; i++) count *= (sizes[i] = b.getInt());
            if (type == 'l') {
                int[] v = new int[count];
                for (int i = 0; i < count; i++) v[i] = b.getInt();
                return v;
            }
            if (type == 'd') {
                double[] v = new double[count];
                for (int i = 0; i < count; i++) v[i] = b.getDouble();
                return v;
            }
            // A string array: its elements of the innermost size, blanks at their end dropped.
            int width = sizes[dims - 1], n = count / Math.max(width, 1);
            String[] v = new String[n];
            for (int i = 0; i < n; i++) v[i] = text(b, width).replaceAll("[ \\u0000]+$", "");
            return v;
        }

        void run() {
            String answer;
            try {
                Object value = invoke();
                answer = value instanceof Number ? Integer.toString(((Number) value).intValue())
                        : value instanceof Boolean ? ((Boolean) value ? "1" : "0") : "0";
            } catch (InvocationTargetException e) {
                answer = "exception " + e.getCause();
                VvmQueues.error(className + "." + methodName + " threw " + e.getCause());
            } catch (ReflectiveOperationException | RuntimeException e) {
                answer = "failed " + e;
                VvmQueues.error(className + "." + methodName + " cannot be called: " + e);
            }
            if (kind == 2) {
                int rc = VvmQueues.putBucket(returnQueue, answer.getBytes(StandardCharsets.ISO_8859_1), "result:" + pid);
                if (rc != 0) VvmQueues.error("The result for process " + pid + " cannot be returned: " + rc);
            }
        }

        private Object invoke() throws ReflectiveOperationException {
            Class<?> cls = Class.forName(className, true, ClassLoader.getSystemClassLoader());
            for (Method m : cls.getMethods()) {
                if (!m.getName().equals(methodName) || !Modifier.isStatic(m.getModifiers())) continue;
                Class<?>[] types = m.getParameterTypes();
                if (types.length != args.size()) continue;
                Object[] values = new Object[types.length];
                boolean fits = true;
                for (int i = 0; i < types.length && fits; i++) fits = (values[i] = convert(args.get(i), types[i])) != null;
                if (fits) return m.invoke(null, values);
            }
            throw new NoSuchMethodException(className + "." + methodName + " for " + args.size() + " arguments");
        }

        private static Object convert(Object v, Class<?> t) {
            if (v instanceof Integer) {
                int i = (Integer) v;
                if (t == int.class || t == Integer.class) return i;
                if (t == long.class || t == Long.class) return (long) i;
                if (t == double.class || t == Double.class) return (double) i;
            }
            if (v instanceof Double && (t == double.class || t == Double.class)) return v;
            if (t.isInstance(v)) return v;
            return null;
        }
    }
}
