#pragma once
// Um kamailio de teste em 127.0.0.1: registrador com autenticação digest de senha fixa de
// teste, portas livres escolhidas por teste (UDP e TCP na mesma porta, TLS noutra), config e
// log sob o build, vida limitada e parada pelo pid. O modo de resposta muda em execução.

#include "apoio/kamailio_processo.hpp"
#include "apoio/pki_teste.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brivo::teste {

enum class ModoKamailio : int { normal = 0, silencioso = 1, indisponivel_503 = 2, proibido_403 = 3 };

struct OpcoesKamailio {
    std::string realm = "pbx.test";
    std::string senha = "segredo-de-teste";
    std::string algoritmo = "MD5";  // ou "SHA-256"
    unsigned max_expires = 300;
    ModoKamailio modo = ModoKamailio::normal;
    /// Segundos de ociosidade até o kamailio fechar uma conexão TCP (padrão dele: 120).
    std::optional<unsigned> tcp_connection_lifetime;
    /// Certificado do servidor TLS; sem ele, nada escuta em TLS.
    std::optional<CertificadoServidor> certificado;
    std::chrono::seconds vida{120};
    /// Sem TCP: a central só atende por UDP (e TLS, quando há certificado).
    bool tcp = true;
    /// Proxy de chamadas: record_route, 407 aos INVITEs de `usuario_desafiado`, loose_route nos
    /// pedidos dentro de diálogo e lookup("location") para os registrados.
    bool chamadas = false;
    std::string usuario_desafiado = "7001";
};

class Kamailio {
public:
    explicit Kamailio(OpcoesKamailio opcoes = {});
    ~Kamailio();
    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;

    std::uint16_t porta() const { return porta_; }          // UDP e TCP
    std::uint16_t porta_tls() const { return porta_tls_; }  // 0 sem TLS
    const OpcoesKamailio& opcoes() const { return opcoes_; }
    const std::filesystem::path& diretorio() const { return dir_; }
    pid_t pid() const { return processo_.pid(); }

    /// Troca o modo de resposta dos REGISTERs (kamcmd no socket de controle).
    bool mudar_modo(ModoKamailio modo);
    /// Troca o max_expires do registrador em execução (cfg.seti).
    bool mudar_max_expires(unsigned segundos);
    /// Tudo o que o kamailio escreveu até agora (as linhas "REQ ..." de cada requisição).
    std::string log() const;
    void parar();
    /// Para e sobe de novo nas mesmas portas, com a mesma config (a central que reinicia).
    void reiniciar();

private:
    void subir();

    OpcoesKamailio opcoes_;
    std::filesystem::path dir_;
    std::uint16_t porta_ = 0, porta_tls_ = 0;
    ProcessoFilho processo_;
};

}  // namespace brivo::teste
