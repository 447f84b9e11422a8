#pragma once
// Processos de pares de teste (kamailio, sipp, openssl): iniciados com argv explícito, saída
// num arquivo sob o build, vida limitada por `timeout` e parados pelo próprio pid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brivo::teste {

class ProcessoFilho {
public:
    ProcessoFilho() = default;
    /// Inicia `argv` sob `timeout -s TERM vida`, com stdout e stderr em `saida`.
    ProcessoFilho(std::vector<std::string> argv, const std::filesystem::path& saida,
                  std::chrono::seconds vida);
    ~ProcessoFilho();
    ProcessoFilho(ProcessoFilho&& o) noexcept;
    ProcessoFilho& operator=(ProcessoFilho&& o) noexcept;
    ProcessoFilho(const ProcessoFilho&) = delete;
    ProcessoFilho& operator=(const ProcessoFilho&) = delete;

    pid_t pid() const { return pid_; }
    bool rodando();
    /// SIGTERM ao pid e espera até `prazo`; depois SIGKILL. Devolve o status de saída (ou -1).
    int parar(std::chrono::milliseconds prazo = std::chrono::seconds(5));
    /// Espera o fim por até `prazo`; -1 se não terminou (o processo segue vivo).
    int esperar(std::chrono::milliseconds prazo);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

/// Roda até o fim (no máximo `prazo`) e devolve o status de saída; saída em `saida`.
int rodar(std::vector<std::string> argv, const std::filesystem::path& saida,
          std::chrono::seconds prazo = std::chrono::seconds(30));

/// Uma porta de 127.0.0.1 livre ao mesmo tempo em UDP e TCP (o sistema escolhe a TCP).
std::uint16_t porta_livre();

/// Uma tentativa de subir um par: se ficou pronto, e o log dele até ali.
struct SubidaPar {
    bool pronto = false;
    std::string log;
};

/// Sobe um par nas portas que `subir()` escolhe com porta_livre(). A porta é sondada e solta
/// antes de o par subir: com os testes em paralelo, outro processo pode tomá-la no meio-tempo, e
/// o log do par diz "Address already in use". Então `parar()` e `subir()` de novo, noutras portas,
/// até cinco vezes (nenhuma quando `portas_livres` é falso: a porta foi dada por quem chama).
/// Lança com o log quando o par não sobe.
void subir_par(const std::string& nome, bool portas_livres, const std::function<SubidaPar()>& subir,
               const std::function<void()>& parar);

/// Diretório novo e exclusivo sob dir_build()/pares para os arquivos de um par.
std::filesystem::path diretorio_de_par(const std::string& prefixo);

/// Lê o arquivo inteiro (vazio se não existe).
std::string ler_arquivo(const std::filesystem::path& p);
void escrever_arquivo(const std::filesystem::path& p, const std::string& conteudo);

/// Tenta conectar TCP em 127.0.0.1:porta até conseguir ou até `prazo`.
bool esperar_porta_tcp(std::uint16_t porta, std::chrono::milliseconds prazo);

}  // namespace brivo::teste
