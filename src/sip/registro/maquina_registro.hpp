#pragma once
// As decisões do laço de registro, separadas de quem as executa: eventos (início de uma
// tentativa, resposta final, prazo vencido, erro, fim de uma espera) entram, ações saem
// (publicar um estado, mandar o REGISTER, escrever uma linha de log, esperar, trocar o
// objeto de registro). Sem rede e sem relógio: o instante vem em cada evento.

#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/uri.hpp"
#include "sip/registro/estado_registro.hpp"
#include "sip/tempos.hpp"

#include "api/conta_sip.hpp"
#include "diagnostico/log.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brivo::sip {

namespace acao {
struct Publicar {
    EstadoRegistro estado;
};
/// Manda um REGISTER pelo objeto de registro atual, com o prazo de uma tentativa.
struct Registrar {
    std::uint32_t expira;
};
struct Log {
    diagnostico::Nivel nivel;
    std::string texto;
};
/// Anota o endereço público que a resposta mostrou (antes de ler a validade).
struct AnotarEnderecoPublico {};
/// Espera `segundos`; o fim da espera é o evento ao_fim_da_espera().
struct Aguardar {
    std::uint32_t segundos;
    bool renovacao;  // a espera da renovação publica desconectado se a sessão acabar nela
};
/// Troca o objeto de registro por um novo (Call-ID novo, Contact de novo).
struct NovoObjeto {};
}  // namespace acao

using AcaoRegistro = std::variant<acao::Publicar, acao::Registrar, acao::Log, acao::AnotarEnderecoPublico,
                                  acao::Aguardar, acao::NovoObjeto>;

/// E a partir do 200: primeiro o expires do nosso próprio Contact (RFC 3261 §19.1.4), depois o
/// Expires, depois o primeiro expires de qualquer Contact, por fim o pedido; E fica entre 30 e
/// o maior de pedido e 30.
std::uint32_t expira_concedida(const pilha::Mensagem& ok, const pilha::UriSip& nosso_contato, std::uint32_t pedida);
/// O atraso da renovação para a validade E.
std::uint32_t atraso_renovacao(std::uint32_t concedida, api::TransporteSip transporte);
/// O texto de uma recusa pelo código final.
std::string motivo_recusa(std::uint16_t status, std::string_view razao);
/// O texto de um registro que falhou sem resposta final (erro de transporte ou transação).
std::string classificar_erro_registro(std::string_view texto_erro);

class MaquinaRegistro {
public:
    struct Config {
        pilha::UriSip contato;
        std::string central;  // "127.0.0.1:5060", para os textos
        api::TransporteSip transporte = api::TransporteSip::udp;
        std::uint32_t expira_pedida = 300;
        TemposSip tempos;
    };

    explicit MaquinaRegistro(Config config);

    /// Passos 1 e 2 de uma tentativa, e o REGISTER.
    std::vector<AcaoRegistro> iniciar_tentativa(Instante agora);
    /// A resposta final do REGISTER (o objeto de registro já respondeu aos desafios).
    std::vector<AcaoRegistro> ao_responder(const pilha::Mensagem& resposta, Instante agora);
    /// O prazo da tentativa venceu sem resposta final.
    std::vector<AcaoRegistro> ao_vencer_prazo(Instante agora);
    /// O REGISTER falhou sem resposta final; `texto` é a forma de exibição do erro.
    std::vector<AcaoRegistro> ao_falhar(std::string_view texto, Instante agora);
    /// A espera da renovação ou da nova tentativa terminou.
    std::vector<AcaoRegistro> ao_fim_da_espera(Instante agora);

    std::uint32_t falhas() const { return falhas_; }
    std::uint32_t expira_pedida() const { return config_.expira_pedida; }
    std::optional<Instante> validade() const { return validade_; }

private:
    // true quando o registro anterior ainda vale e foi republicado.
    bool manter_anterior(std::vector<AcaoRegistro>& a, const std::string& texto, Instante agora);
    void publicar_falha(std::vector<AcaoRegistro>& a, std::string texto);
    void recuar(std::vector<AcaoRegistro>& a, bool mantido);

    Config config_;
    std::uint32_t falhas_ = 0;
    std::optional<Instante> validade_;
    bool tentou_423_ = false;
    bool espera_de_recuo_ = false;
    bool mantido_ = false;
};

}  // namespace brivo::sip
