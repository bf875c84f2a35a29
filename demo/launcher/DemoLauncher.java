// A stand-in for the game's launcher: says that it started, on which runtime,
// with which command line and which of the bootstrap's variables it saw.
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

public final class DemoLauncher {
    public static void main(String[] args) throws Exception {
        String commandLine = ProcessHandle.current().info().command().orElse("?") + " "
                + String.join(" ", ProcessHandle.current().info().arguments().orElse(new String[0]));
        String report = "Trelvik demo launcher started\n"
                + "  runtime: " + System.getProperty("java.home") + " (Java " + System.getProperty("java.version") + ")\n"
                + "  command line: " + commandLine + "\n"
                + "  launcher.noJavaCheck=" + System.getProperty("launcher.noJavaCheck") + "\n"
                + "  arguments: " + Arrays.toString(args) + "\n"
                + "  __GL_THREADED_OPTIMIZATIONS=" + System.getenv("__GL_THREADED_OPTIMIZATIONS") + "\n"
                + "  __NV_DISABLE_EXPLICIT_SYNC=" + System.getenv("__NV_DISABLE_EXPLICIT_SYNC") + "\n";
        System.out.print(report);
        String proof = System.getenv("TRELVIK_DEMO_PROOF");
        if (proof != null && !proof.isEmpty()) {
            Files.writeString(Path.of(proof), report);
        }
    }
}
