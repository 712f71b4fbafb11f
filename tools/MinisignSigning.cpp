// minisign run as a child process, and the check of what it wrote.
#include "MinisignSigning.h"

#include "PublishIo.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace publish {

// The limit is tested after each chunk of up to 4096 bytes, so a huge file is given up early
// instead of being loaded whole. A file of exactly limit bytes is accepted: with a limit of 4096,
// 4096 bytes pass and 4097 return nothing.
std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // A last, partly filled chunk makes read fail, yet its bytes count. For 5000 bytes the first
    // read takes 4096, the second fails with gcount 904, and the third finds 0 and ends the loop;
    // without the gcount test the tail would be lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit)
            return std::nullopt;
    }
    return text;
}

PrivateFolder::PrivateFolder(const std::string& prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code error;
        // create_directory returns false for a folder that already exists, so only one made here
        // is accepted. The destructor depends on that, since it deletes everything inside; a taken
        // name costs one of the 16 attempts.
        if (fs::create_directory(candidate, error))
            path_ = candidate;
    }
    if (path_.empty())
        throw PublishError("cannot create a temporary folder in " + displayPath(fs::temp_directory_path()));
}

PrivateFolder::~PrivateFolder()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

int runProgram(const std::vector<std::string>& arguments)
{
#ifdef _WIN32
    // The C runtime joins the arguments with blanks: one that holds a blank
    // is quoted (no argument here holds a quote).
    std::vector<std::string> quoted;
    for (const std::string& argument : arguments)
        quoted.push_back(argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"");
    std::vector<const char*> argv;
    // These pointers refer into the strings of quoted, which must be complete before this loop and
    // outlive the spawn.
    for (const std::string& argument : quoted)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const intptr_t result = _spawnvp(_P_WAIT, argv[0], argv.data());
    return result < 0 ? -1 : int(result);
#else
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // execvp returns only when it fails. The child then leaves with _exit, which does not
        // flush stdio buffers copied from the parent, so pending output is not printed twice.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal that interrupts the wait is no failure: the child still runs and has to be
        // waited for again.
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::optional<MinisignPublicKey> readPublicKeyFile(const fs::path& file)
{
    // Each line is tried in turn and the first that parses as a key wins, so comment lines before
    // it are passed over. A trailing carriage return is cut first, for files saved with Windows
    // line ends.
    const auto text = readSmallFile(file, 4096);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto key = parseMinisignPublicKey(line))
            return key;
    }
    return std::nullopt;
}

std::optional<std::string> signAndVerify(const std::string& bytes, const std::string& fileName,
                                         const fs::path& secretKeyFile, const fs::path& publicKeyFile,
                                         const MinisignPublicKey& publicKey, std::vector<std::string>& problems)
{
    // The folder lives until this function returns, on failure too, so the signature has to be
    // read into memory before then.
    PrivateFolder folder("korvane-sign-");
    const fs::path copy = folder.path() / fileName;
    const fs::path signatureCopy = folder.path() / (fileName + ".minisig");
    {
        std::ofstream out(copy, std::ios::binary);
        out << bytes;
        // Closing flushes the stream, so a full disk shows in the test below, and minisign finds
        // the complete file.
        out.close();
        if (!out) {
            problems.push_back("cannot write " + displayPath(copy));
            return std::nullopt;
        }
    }
    // minisign asks for the key's password on the terminal itself.
    const int exitCode = runProgram({"minisign", "-S", "-H", "-s", secretKeyFile.string(), "-m", copy.string(), "-x",
                                     signatureCopy.string()});
    if (exitCode != 0) {
        problems.push_back(exitCode < 0 ? std::string("minisign could not be run (Debian package minisign)")
                                        : "minisign could not sign with " + displayPath(secretKeyFile) +
                                              " (exit code " + std::to_string(exitCode) + ")");
        return std::nullopt;
    }
    const auto signature = readSmallFile(signatureCopy, maxMinisignSignatureFileSize);
    // The check runs on the bytes in memory, which the caller will publish, not on the copy
    // minisign read. Without a signature file the default verdict only fills the variable; the
    // test below refuses that case first.
    const MinisignVerdict verdict =
        signature ? verifyMinisignSignature(bytes, *signature, {publicKey}) : MinisignVerdict{};
    if (!signature || !verdict.valid()) {
        problems.push_back("the signature made with " + displayPath(secretKeyFile) + " does not verify with " +
                           displayPath(publicKeyFile) + " (key " + minisignKeyIdText(publicKey.keyId) +
                           "): " + (signature ? verdict.detail : std::string("minisign wrote no signature")));
        return std::nullopt;
    }
    return signature;
}

} // namespace publish
