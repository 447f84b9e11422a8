/*
 * Replaces an executable in place with the contents of a gzip package held in memory, and clears
 * leftovers of interrupted runs. preparar opens a temporary beside the target, and the object
 * carries its path and descriptor to instalar, which inflates into it, sets the mode, syncs,
 * closes and renames. fd_ and temporario_ record what is still owned: a step that uses one up also
 * clears it, so descartar, run on failure and by the destructor, releases just what is left. The
 * cleanup of old files stands apart and shares with preparar the prefix that identifies them.
 */
#include "plataforma/instalacao_executavel.hpp"

#include "diagnostico/log.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivo::plataforma {

namespace {

using nucleo::falha;

constexpr std::string_view alvo_instalacao = "app_tui_lib::atualizacao";

// O temporário é ".<executável>.novo-" e os seis caracteres que o mkostemp sorteia.
std::string prefixo_temporario(const std::filesystem::path& executavel) {
    // For "/opt/app" this gives ".app.novo-". Both preparar and the cleanup build the name here;
    // after a change of format, files left under the former one would no longer be recognised.
    return "." + executavel.filename().string() + ".novo-";
}
// Must match the count of X in the template that preparar builds, because the cleanup accepts
// names of one exact length.
constexpr std::size_t sorteados_mkstemp = 6;

bool nome_de_temporario(std::string_view nome, std::string_view prefixo) {
    // The length is compared first, which keeps the iterator arithmetic below inside the name.
    // With the prefix ".app.novo-" (10 characters) a name must have 16.
    if (nome.size() != prefixo.size() + sorteados_mkstemp || !nome.starts_with(prefixo)) return false;
    // O mkostemp da glibc sorteia só letras e dígitos ASCII.
    return std::all_of(nome.begin() + prefixo.size(), nome.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

FalhaInstalacao falha_do_sistema(ErroInstalacao tipo, std::string_view operacao, int erro) {
    return {tipo, fmt::format("{}: {}", operacao, std::strerror(erro)), erro};
}

// write may accept fewer bytes than asked, so the loop advances by what was taken. On false, errno
// still holds the cause for the caller to read.
bool escrever_tudo(int fd, const unsigned char* dados, std::size_t n) {
    while (n > 0) {
        const ssize_t escrito = ::write(fd, dados, n);
        if (escrito < 0) {
            // A signal arrived before any byte was transferred, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        dados += escrito;
        n -= static_cast<std::size_t>(escrito);
    }
    return true;
}

// gunzip de `pacote` para `fd`, de bloco em bloco; um só membro gzip, nada depois dele.
nucleo::Resultado<void, FalhaInstalacao> descomprimir_gzip(std::string_view pacote, int fd) {
    // Zeroed fields make zlib use its own allocator and start with no input, which inflateInit2
    // reads before the real buffer is set.
    z_stream z{};
    // 16 + MAX_WBITS: só o envelope gzip (cabeçalho e CRC-32), não zlib nem deflate cru.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return falha(FalhaInstalacao{ErroInstalacao::descompressao, "o descompressor não iniciou"});
    // Declared after the init succeeded, so each return below releases the inflate state.
    struct Fim {
        z_stream* z;
        ~Fim() { inflateEnd(z); }
    } fim{&z};
    // The cast is there for zlib's non-const input pointer; inflate reads through it and does not
    // write.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pacote.data()));
    z.avail_in = static_cast<uInt>(pacote.size());
    unsigned char bloco[64 * 1024];
    std::uint64_t total = 0;
    bool elf_conferido = false;
    std::string cabeca;  // os 4 primeiros bytes: "\x7fELF"
    for (;;) {
        z.next_out = bloco;
        z.avail_out = sizeof bloco;
        const int r = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR also ends here: inflate returns it when it can neither consume nor produce
        // anything, as on the call after a cut stream has given its last bytes. It may come
        // without a message, hence the "?".
        if (r != Z_OK && r != Z_STREAM_END)
            return falha(FalhaInstalacao{ErroInstalacao::descompressao, fmt::format("o gzip não se lê (zlib: {})", z.msg ? z.msg : "?")});
        const std::size_t n = sizeof bloco - z.avail_out;
        total += n;
        // Counted before the write, so the block that crosses the limit does not reach the disk.
        // Exactly 1 GiB, or 16384 full blocks, still passes.
        if (total > limite_executavel) return falha(FalhaInstalacao{ErroInstalacao::descompressao, "descomprimido passa de 1 GiB"});
        if (!elf_conferido) {
            // Gathers the signature across blocks: if the first gave 3 bytes, the next adds just
            // 1.
            cabeca.append(reinterpret_cast<const char*>(bloco), std::min<std::size_t>(n, 4 - cabeca.size()));
            if (cabeca.size() == 4) {
                // The literal is split because \x takes every hex digit that follows, and the E of
                // ELF would be read as one.
                if (cabeca != std::string_view("\x7f" "ELF", 4))
                    return falha(FalhaInstalacao{ErroInstalacao::nao_executavel, "o conteúdo não começa como um ELF"});
                elf_conferido = true;
            }
        }
        if (n > 0 && !escrever_tudo(fd, bloco, n)) return falha(falha_do_sistema(ErroInstalacao::escrita, "write", errno));
        // Tested after the write, since the call that reports the end can also deliver the last
        // bytes.
        if (r == Z_STREAM_END) break;
        // The last input was consumed without giving output, for example a package that ends
        // inside the gzip header.
        if (n == 0 && z.avail_in == 0)
            return falha(FalhaInstalacao{ErroInstalacao::descompressao, "o gzip está cortado"});
    }
    // inflate stops at the end of the first member, so a second one shows up as unread input. By
    // now the content is already in the file, and it is the caller that discards it.
    if (z.avail_in != 0) return falha(FalhaInstalacao{ErroInstalacao::descompressao, "há dados depois do fim do gzip"});
    if (!elf_conferido) return falha(FalhaInstalacao{ErroInstalacao::nao_executavel, "curto demais para um ELF"});
    return {};
}

}  // namespace

std::string descrever_erro_de_gravacao(int erro_sistema) {
    switch (erro_sistema) {
        case ENOSPC: return "o disco está cheio";
        case EDQUOT: return "a cota de disco deste usuário acabou";
        case EROFS: return "o disco é só de leitura";
        case EIO: return "o disco deu erro de leitura ou gravação";
        case EACCES:
        case EPERM: return "este usuário não tem permissão";
        case EFBIG: return "o arquivo ficou grande demais para o disco";
        // Zero is the default of erro_sistema, kept by failures that did not come from a system
        // call.
        case 0: return "o disco recusou";
        default: return fmt::format("erro {} do sistema", erro_sistema);
    }
}

nucleo::Resultado<InstalacaoPreparada, FalhaInstalacao> InstalacaoPreparada::preparar(
    const std::filesystem::path& executavel) {
    struct stat info {};
    if (::stat(executavel.c_str(), &info) != 0)
        return falha(falha_do_sistema(ErroInstalacao::destino_invalido, "stat", errno));
    if (!S_ISREG(info.st_mode)) return falha(FalhaInstalacao{ErroInstalacao::destino_invalido, "o executável não é um arquivo comum"});
    // O temporário é criado de verdade, não só consultado com access(): o que decide é se
    // este usuário consegue criar e depois renomear um arquivo ali (pasta, montagem só de
    // leitura, ACL), e a criação responde exatamente isso.
    std::string modelo = (executavel.parent_path() / (prefixo_temporario(executavel) + "XXXXXX")).string();
    // mkostemp writes the drawn characters into modelo itself, which from then on holds the real
    // name.
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) {
        const int erro = errno;
        // These three become pasta_sem_permissao; others, such as ENOSPC, are reported as escrita
        // with their errno.
        const bool sem_permissao = erro == EACCES || erro == EPERM || erro == EROFS;
        return falha(falha_do_sistema(sem_permissao ? ErroInstalacao::pasta_sem_permissao : ErroInstalacao::escrita,
                                      "mkostemp", erro));
    }
    return InstalacaoPreparada(executavel, modelo, fd);
}

InstalacaoPreparada::InstalacaoPreparada(std::filesystem::path executavel, std::filesystem::path temporario, int fd)
    : executavel_(std::move(executavel)), temporario_(std::move(temporario)), fd_(fd) {}

// The source must end up empty: a moved-from path has unspecified contents, and its destructor
// could otherwise unlink the file that this object now owns.
InstalacaoPreparada::InstalacaoPreparada(InstalacaoPreparada&& outra) noexcept
    : executavel_(std::move(outra.executavel_)),
      temporario_(std::move(outra.temporario_)),
      fd_(std::exchange(outra.fd_, -1)) {
    outra.temporario_.clear();
}

InstalacaoPreparada::~InstalacaoPreparada() { descartar(); }

// Can run repeatedly and from any stage: after a failed rename, for instance, the descriptor is
// already -1 and just the name is removed.
void InstalacaoPreparada::descartar() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporario_.empty()) {
        ::unlink(temporario_.c_str());
        temporario_.clear();
    }
}

nucleo::Resultado<void, FalhaInstalacao> InstalacaoPreparada::instalar(std::string_view pacote_gzip) {
    if (fd_ < 0 || temporario_.empty()) return falha(FalhaInstalacao{ErroInstalacao::escrita, "o temporário já foi usado"});
    // The lambda gives the many early returns a single exit, where one test discards the
    // temporary.
    auto feito = [&]() -> nucleo::Resultado<void, FalhaInstalacao> {
        auto descomprimido = descomprimir_gzip(pacote_gzip, fd_);
        if (!descomprimido) return descomprimido;
        // mkostemp creates the file as 0600. fchmod ignores the umask, and running before the
        // rename it keeps the target from appearing without execute permission.
        if (::fchmod(fd_, 0755) != 0) return falha(falha_do_sistema(ErroInstalacao::escrita, "fchmod", errno));
        // O conteúdo chega ao disco antes do rename: uma queda de energia logo depois não deixa
        // um executável vazio no lugar do bom.
        if (::fsync(fd_) != 0) return falha(falha_do_sistema(ErroInstalacao::escrita, "fsync", errno));
        // fd_ is cleared even if close fails, because Linux has released the number by then and a
        // second close could hit another file.
        if (::close(std::exchange(fd_, -1)) != 0) return falha(falha_do_sistema(ErroInstalacao::escrita, "close", errno));
        if (::rename(temporario_.c_str(), executavel_.c_str()) != 0)
            return falha(falha_do_sistema(ErroInstalacao::escrita, "rename", errno));
        // The name now belongs to no file; clearing it leaves the destructor nothing to unlink.
        temporario_.clear();
        // E o rename na pasta, pelo mesmo motivo. Falhar aqui não desfaz nada: o novo já está lá.
        const int pasta = ::open(executavel_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pasta >= 0) {
            ::fsync(pasta);
            ::close(pasta);
        }
        return {};
    }();
    if (!feito) descartar();
    return feito;
}

std::size_t remover_temporarios_abandonados(const std::filesystem::path& executavel) {
    const std::filesystem::path pasta = executavel.parent_path();
    const int fd_pasta = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_pasta < 0) return 0;
    // On success the stream owns the descriptor, which stays usable for the calls below until
    // closedir closes it.
    DIR* leitura = ::fdopendir(fd_pasta);
    if (!leitura) {
        ::close(fd_pasta);
        return 0;
    }
    const std::string prefixo = prefixo_temporario(executavel);
    const uid_t usuario = ::geteuid();
    const auto agora = std::chrono::system_clock::now();
    std::size_t removidos = 0;
    while (const dirent* entrada = ::readdir(leitura)) {
        const std::string_view nome = entrada->d_name;
        if (!nome_de_temporario(nome, prefixo)) continue;
        struct stat info {};
        // An entry that vanished since readdir is skipped. Without following links, a symlink
        // shows its own type and fails the next test.
        if (::fstatat(fd_pasta, entrada->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != usuario) continue;
        // A file 23 hours old stays and one of exactly 24 goes; a modification time in the future
        // gives a negative age and also stays.
        if (agora - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) < idade_temporario_abandonado) continue;
        // Sem AT_REMOVEDIR: se o nome virou uma pasta desde o fstatat, o unlinkat falha; se virou
        // um link simbólico, sai o link, nunca o alvo.
        if (::unlinkat(fd_pasta, entrada->d_name, 0) != 0) {
            // Saved before building the path and logging, which may change errno.
            const int erro = errno;
            LOG_WARN(alvo_instalacao, "[atualizacao] não foi possível remover {}: {}", (pasta / nome).string(),
                     std::strerror(erro));
            continue;
        }
        ++removidos;
        LOG_INFO(alvo_instalacao, "[atualizacao] removido o temporário de uma instalação interrompida: {}",
                 (pasta / nome).string());
    }
    ::closedir(leitura);
    return removidos;
}

}  // namespace brivo::plataforma
