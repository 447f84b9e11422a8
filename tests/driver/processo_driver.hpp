#pragma once
// O driver sem janela como processo filho: stdin e stdout por pipes, stderr num arquivo (o
// console do log, que encheria um pipe não lido). Toda leitura e espera tem prazo; o
// destrutor mata o processo pelo pid se ele ainda estiver vivo.

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brivo::testes {

inline constexpr std::chrono::milliseconds prazo_padrao{10000};

class ProcessoDriver {
public:
    /// `ambiente`: variáveis a definir (valor) ou remover (nenhum) sobre o ambiente atual.
    ProcessoDriver(std::vector<std::string> argumentos, std::map<std::string, std::optional<std::string>> ambiente,
                   const std::string& arquivo_stderr) {
        ::signal(SIGPIPE, SIG_IGN);  // o driver pode sair antes de ler tudo
        int entrada[2], saida[2];
        if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(saida, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
        posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
        posix_spawn_file_actions_addopen(&acoes, 2, arquivo_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> textos_ambiente;
        for (char** e = environ; *e; ++e) {
            std::string par = *e;
            if (!ambiente.contains(par.substr(0, par.find('=')))) textos_ambiente.push_back(par);
        }
        for (const auto& [nome, valor] : ambiente)
            if (valor) textos_ambiente.push_back(nome + "=" + *valor);

        // BRIVO_DRIVER: outro executável do driver (os benchmarks medem o do build Release).
        const char* outro = std::getenv("BRIVO_DRIVER");
        const std::string executavel =
            outro && *outro ? std::string(outro) : brivo::teste::dir_build() + "/brivo-tui-comandos";
        std::vector<char*> argv{const_cast<char*>(executavel.c_str())};
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : textos_ambiente) envp.push_back(e.data());
        envp.push_back(nullptr);

        int erro = ::posix_spawn(&pid_, executavel.c_str(), &acoes, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&acoes);
        ::close(entrada[0]);
        ::close(saida[1]);
        entrada_ = entrada[1];
        saida_ = saida[0];
        if (erro != 0) {
            ADD_FAILURE() << "posix_spawn " << executavel << ": " << std::strerror(erro);
            pid_ = -1;
        }
    }

    ~ProcessoDriver() {
        fechar_entrada();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (saida_ >= 0) ::close(saida_);
    }

    ProcessoDriver(const ProcessoDriver&) = delete;
    ProcessoDriver& operator=(const ProcessoDriver&) = delete;

    pid_t pid() const { return pid_; }

    void enviar(std::string_view linha) {
        std::string texto(linha);
        texto += '\n';
        std::string_view resto = texto;
        while (!resto.empty()) {
            ssize_t n = ::write(entrada_, resto.data(), resto.size());
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << "escrita no driver: " << std::strerror(errno);
            resto.remove_prefix(std::size_t(n));
        }
    }

    /// Uma linha da saída; nenhuma no fim da saída ou quando o prazo vence.
    std::optional<std::string> ler_linha(std::chrono::milliseconds prazo = prazo_padrao) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        for (;;) {
            if (auto fim = buffer_.find('\n'); fim != std::string::npos) {
                std::string linha = buffer_.substr(0, fim);
                buffer_.erase(0, fim + 1);
                return linha;
            }
            if (fim_da_saida_) return std::nullopt;
            auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            if (resta.count() <= 0) {
                ADD_FAILURE() << "o driver não respondeu dentro do prazo";
                return std::nullopt;
            }
            pollfd p{saida_, POLLIN, 0};
            if (::poll(&p, 1, int(resta.count())) <= 0) continue;
            char bloco[65536];
            ssize_t n = ::read(saida_, bloco, sizeof bloco);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fim_da_saida_ = true;
            else buffer_.append(bloco, std::size_t(n));
        }
    }

    /// Uma linha da saída já como JSON (null se não analisou ou não veio).
    nlohmann::json ler_resposta(std::chrono::milliseconds prazo = prazo_padrao) {
        auto linha = ler_linha(prazo);
        if (!linha) return nullptr;
        auto j = nlohmann::json::parse(*linha, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "saída que não é JSON: " << *linha;
        return j.is_discarded() ? nlohmann::json() : j;
    }

    /// Envia uma requisição e lê a próxima resposta, que precisa ser dela.
    nlohmann::json pedir(int id, std::string_view comando, const nlohmann::json& args = nlohmann::json::object()) {
        enviar(nlohmann::json{{"id", id}, {"cmd", comando}, {"args", args}}.dump());
        auto resposta = ler_resposta();
        EXPECT_EQ(resposta.value("id", nlohmann::json()), id) << resposta.dump();
        return resposta;
    }

    void fechar_entrada() {
        if (entrada_ >= 0) ::close(entrada_);
        entrada_ = -1;
    }

    /// O código de saída, esperando no máximo `prazo`; nenhum se não terminou (ou morreu por sinal).
    std::optional<int> aguardar_fim(std::chrono::milliseconds prazo = prazo_padrao) {
        if (pid_ <= 0) return std::nullopt;
        int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) {
            ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
            return std::nullopt;
        }
        pollfd p{pidfd, POLLIN, 0};
        int pronto = ::poll(&p, 1, int(prazo.count()));
        ::close(pidfd);
        if (pronto <= 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    int entrada_ = -1;
    int saida_ = -1;
    std::string buffer_;
    bool fim_da_saida_ = false;
};

}  // namespace brivo::testes
