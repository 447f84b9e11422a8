#pragma once
// O que os arquivos do endpoint dividem entre si (só eles incluem este):
//   endpoint_transacoes.cpp  as tabelas de transações, os seus timers e o que as máquinas pedem,
//                            incluindo a repetição dos nossos 2xx até o ACK (menos a do 2xx
//                            que abre um diálogo: essa é da camada de diálogos);
//   endpoint_roteador.cpp    o que chega: a resposta vai à transação cliente dela, a requisição
//                            à transação servidor, a uma resposta sem estado ou à fila do tipo;
//   endpoint.cpp             as pontas das transações, o envio de requisições e a vida do
//                            endpoint.
// Salvo o que cada campo diz, tudo aqui vive no strand do endpoint; as funções abaixo que mexem
// nas tabelas conferem isso em depuração (nucleo::conferir_strand).

#include "nucleo/canal.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/endpoint.hpp"

#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivo::sip::pilha {

inline constexpr std::string_view alvo_log = "pilha_sip";

/// Chave de transação: branch, método (ACK casa com INVITE) e, no servidor, o sent-by
/// (RFC 3261 §17.1.3 e §17.2.3).
struct Chave {
    std::string branch;
    std::string metodo;
    std::string sent_by;
    auto operator<=>(const Chave&) const = default;
};

/// Vagas das respostas de uma transação cliente à espera de quem a lê.
constexpr std::size_t vagas_respostas = 32;

struct EstadoCliente {
    // As respostas vão por um canal do núcleo: uma espera cancelada (o prazo de quem chama) não
    // tira nada da fila, e a resposta fica para a próxima espera. Fechado quando a transação
    // acaba ou falha; o erro, se houve, fica em `erro`.
    EstadoCliente() : EstadoCliente(nucleo::canal_limitado<Mensagem>(vagas_respostas)) {}
    std::weak_ptr<Endpoint> endpoint;
    Mensagem requisicao;
    std::string bruto;
    std::string branch;
    bool invite = false;
    nucleo::EmissorLimitado<Mensagem> respostas;
    nucleo::ReceptorFila<Mensagem> leitor;
    std::atomic<bool> abandonada{false};
    std::atomic<bool> final_entregue{false};
    std::mutex m;
    std::optional<ErroSip> erro;  // sob m

private:
    explicit EstadoCliente(std::pair<nucleo::EmissorLimitado<Mensagem>, nucleo::ReceptorFila<Mensagem>> c)
        : respostas(std::move(c.first)), leitor(std::move(c.second)) {}
};

struct EstadoServidor {
    std::weak_ptr<Endpoint> endpoint;
    Mensagem requisicao;
    EnderecoTransporte origem;
    std::string tag;
    std::string mescla;  // chave_mescla da requisição (vazia com tag no To)
    std::atomic<bool> cancelada{false};
};

struct Timers {
    std::map<Timer, std::unique_ptr<asio::steady_timer>> ativos;
};

struct EntradaCliente {
    std::variant<ClienteInvite, ClienteNaoInvite> maquina;
    std::shared_ptr<EstadoCliente> estado;
    Mensagem ultima_resposta;
    Timers timers;
};

struct EntradaServidor {
    std::variant<ServidorInvite, ServidorNaoInvite> maquina;
    std::shared_ptr<EstadoServidor> estado;
    std::string ultima_resposta;  // bruta, para repetir
    std::uint16_t ultimo_status = 0;
    Mensagem resposta;  // a mesma, para o inspetor ver cada repetição
    Timers timers;
    std::uint64_t ordem = 0;  // de chegada: numa tabela cheia, a mais antiga das dispensáveis sai
};

/// Um 2xx nosso a um INVITE, repetido até o ACK chegar (RFC 3261 §13.3.1.4; só em UDP).
struct Repeticao2xx {
    Mensagem mensagem;
    std::string bruto;
    EnderecoTransporte destino;
    Milis intervalo;
    Milis decorrido{0};
    std::unique_ptr<asio::steady_timer> timer;
};

/// Vagas de cada fila de requisições novas.
constexpr std::size_t vagas_por_fila = 256;

struct Endpoint::Interno {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<Transporte> transporte;
    std::map<Chave, EntradaCliente> clientes;
    std::map<Chave, EntradaServidor> servidores;
    std::map<std::string, Repeticao2xx> repeticoes;  // chave_repeticao
    std::uint64_t proxima_ordem = 0;  // EntradaServidor::ordem
    // Requisições novas à espera de quem as lê, uma fila por tipo: as de dentro de um diálogo
    // (que a camada de diálogos lê) passam à frente das de fora e dos INVITEs novos (um BYE nunca
    // espera atrás de uma enxurrada de INVITEs, e uma fila cheia só recusa o seu tipo).
    std::array<std::deque<std::shared_ptr<TransacaoServidor>>, 3> filas;
    bool filas_fechadas = false;
    /// Quem espera uma requisição: as filas que lê (bits de Endpoint::Filas) e como acordá-lo. Uma
    /// espera cancelada só deixa o emissor sem receptor, que a próxima chegada descarta.
    struct Leitor {
        unsigned filas;
        nucleo::EmissorUnico<bool> acordar;
    };
    std::vector<Leitor> leitores;
    // Canal do núcleo: uma espera cancelada não consome o fim.
    nucleo::EmissorLimitado<ErroSip> fim;
    nucleo::ReceptorFila<ErroSip> fim_leitor;
    std::function<void(Mensagem)> receptor_2xx;
    Endpoint::GanchosDialogo ganchos;
    bool iniciado = false;
    bool encerrado = false;
    std::optional<ErroSip> motivo_fim;
    mutable std::mutex m_publico;
    std::optional<EnderecoPublico> publico;

    Interno(asio::any_io_executor ex, std::shared_ptr<Transporte> t)
        : Interno(ex, std::move(t), nucleo::canal_limitado<ErroSip>(1)) {}

private:
    Interno(asio::any_io_executor ex, std::shared_ptr<Transporte> t,
            std::pair<nucleo::EmissorLimitado<ErroSip>, nucleo::ReceptorFila<ErroSip>> f)
        : strand(asio::make_strand(ex)),
          transporte(std::move(t)),
          fim(std::move(f.first)),
          fim_leitor(std::move(f.second)) {}
};

using Interno = Endpoint::Interno;

// ---- endpoint_transacoes.cpp ----

std::optional<Chave> chave_cliente(const Mensagem& resposta);
std::optional<Chave> chave_servidor(const Mensagem& req, std::string_view metodo);
void enviar_bruto(Endpoint& ep, Interno& in, const Mensagem& m, std::string bruto,
                  const EnderecoTransporte& destino);
void cancelar_todos(Timers& ts);
std::optional<std::string> chave_repeticao(const Mensagem& m);
void executar_cliente(Endpoint& ep, Interno& in, const Chave& chave, Acoes acoes);
EnderecoTransporte destino_da_resposta(const Endpoint& ep, const EstadoServidor& st);
Mensagem montar_resposta_para(const Mensagem& req, const std::string& tag, std::uint16_t status,
                              std::string razao);
void completar_resposta(const Endpoint& ep, Mensagem& r, std::string_view metodo);
/// `repetir_2xx` falso: um 2xx a INVITE sai sem a repetição da pilha (quem respondeu a faz).
void responder_servidor(Endpoint& ep, Interno& in, const Chave& chave, Mensagem resposta, bool repetir_2xx = true);
/// A última resposta da transação servidor, de novo (nada quando ela já acabou ou não respondeu).
void repetir_resposta_servidor(Endpoint& ep, Interno& in, const Chave& chave);
void executar_servidor(Endpoint& ep, Interno& in, const Chave& chave, Acoes acoes);
void largar_corpo_sem_dono(Interno& in, const Chave& chave);
/// Acorda quem lê as filas de `bits` (todas as filas: também quem lê qualquer uma, no fim).
void acordar_leitores(Interno& in, unsigned bits);
void encerrar_endpoint(Interno& in, ErroSip motivo);

// ---- endpoint_roteador.cpp ----

void receber(Endpoint& ep, Interno& in, std::string bruto, const EnderecoTransporte& origem);

}  // namespace brivo::sip::pilha
