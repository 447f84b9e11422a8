/*
 * Drives the minisign command to make key pairs and sign data, exchanging everything with it
 * through files in one folder. A key object either generates its pair on construction or adopts
 * the files already in the folder. Signing writes the data to a numbered file, runs the tool on it
 * and reads back the signature file it produced.
 */
#include "apoio/chave_minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace brivo::teste {

namespace {

// Roda o comando com argumentos separados (nada passa por um shell), a entrada em /dev/null e a
// saída descartada; devolve o código de saída.
int rodar_minisign(const std::vector<std::string>& argumentos) {
    // The pointers borrow the strings of argumentos, which must stay unchanged until the spawn;
    // the final null marks the end of the array.
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // With /dev/null as input, a read from stdin gets end of file at once and cannot block the
    // test. Descriptor 2 is not redirected, so error messages still show.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int erro = posix_spawnp(&pid, "minisign", &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) return -1;
    int estado = 0;
    while (waitpid(pid, &estado, 0) < 0) {
        // A signal can interrupt the wait without the child having ended, so only other errors
        // give up.
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal has no exit code and becomes -1, which callers treat as failure
    // because they compare with 0.
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

}  // namespace

std::string conteudo_do_arquivo(const std::filesystem::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void gravar_conteudo(const std::filesystem::path& caminho, std::string_view dados) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f.write(dados.data(), static_cast<std::streamsize>(dados.size()));
}

std::string base64(std::string_view dados) {
    // Four characters for each group of up to three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Four bytes reserve 4 * 2 + 1 = 9, and the resize to the returned 8
    // drops the NUL.
    std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                  reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

ChaveMinisign::ChaveMinisign(std::filesystem::path pasta)
    : pasta_(std::move(pasta)), publica_(pasta_ / "chave.pub"), secreta_(pasta_ / "chave.key") {
    std::filesystem::create_directories(pasta_);
    if (rodar_minisign({"minisign", "-G", "-W", "-f", "-p", publica_.string(), "-s", secreta_.string()}) != 0)
        throw std::runtime_error("minisign -G falhou (o pacote minisign está instalado?)");
}

// The private tag type selects this overload, which sets the same paths but runs nothing. Both
// paths derive from pasta_, so it must remain the first member declared.
ChaveMinisign::ChaveMinisign(std::filesystem::path pasta, SemGerar)
    : pasta_(std::move(pasta)), publica_(pasta_ / "chave.pub"), secreta_(pasta_ / "chave.key") {}

ChaveMinisign ChaveMinisign::existente(std::filesystem::path pasta) { return ChaveMinisign(std::move(pasta), SemGerar{}); }

std::string ChaveMinisign::publica_base64() const { return base64(conteudo_do_arquivo(publica_)); }

std::string ChaveMinisign::assinar(std::string_view dados, std::string_view comentario_confiavel, bool legado) const {
    // One atomic counter serves all instances, so simultaneous calls in a process get distinct
    // files: dados-1, dados-2.
    static std::atomic<int> contador{0};
    const auto arquivo = pasta_ / ("dados-" + std::to_string(++contador));
    const auto assinatura = std::filesystem::path(arquivo.string() + ".minisig");
    gravar_conteudo(arquivo, dados);
    std::vector<std::string> argumentos{"minisign", "-S", "-s", secreta_.string(), "-m", arquivo.string(),
                                        "-x", assinatura.string(), "-t", std::string(comentario_confiavel)};
    if (legado) argumentos.push_back("-l");
    if (rodar_minisign(argumentos) != 0) throw std::runtime_error("minisign -S falhou");
    return conteudo_do_arquivo(assinatura);
}

}  // namespace brivo::teste
