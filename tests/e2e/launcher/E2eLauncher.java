// Stands in for the game's launcher: reports exactly how the bootstrap started
// it, as key=value lines in the file named by TRELVIK_E2E_PROOF.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

public final class E2eLauncher {
    public static void main(String[] args) throws Exception {
        StringBuilder report = new StringBuilder();
        // The real argument vector, argv[0] included, which no Java API gives whole.
        String[] argv = new String(Files.readAllBytes(Path.of("/proc/self/cmdline")), StandardCharsets.UTF_8)
                .split("\0");
        for (int i = 0; i < argv.length; i++) report.append("argv.").append(i).append('=').append(argv[i]).append('\n');
        report.append("java.home=").append(System.getProperty("java.home")).append('\n');
        report.append("java.vm.info=").append(System.getProperty("java.vm.info")).append('\n');
        // The class-data archive this JVM mapped, if any.
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && line.endsWith(".jsa")) {
                report.append("mapped.jsa=").append(line.substring(slash)).append('\n');
                break;
            }
        }
        for (String name : new String[] {"__GL_THREADED_OPTIMIZATIONS", "__NV_DISABLE_EXPLICIT_SYNC"}) {
            String value = System.getenv(name);
            if (value != null) report.append("env.").append(name).append('=').append(value).append('\n');
        }
        Path out = Path.of(System.getenv("TRELVIK_E2E_PROOF"));
        Path tmp = Path.of(out + ".tmp");
        Files.writeString(tmp, report.toString());
        Files.move(tmp, out, StandardCopyOption.ATOMIC_MOVE);
    }
}
