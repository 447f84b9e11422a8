#pragma once
// O estado do aplicativo: onze compartimentos compartilhados que os comandos do painel,
// do agente SIP e do próprio aplicativo leem e trocam. Criado uma vez na partida e mantido
// até o fim do processo; os comandos o pegam emprestado, e as tarefas de fundo guardam
// cópias só dos handles de que precisam (uma cópia de TravaOrdenada é o mesmo
// compartimento, que vive enquanto houver um handle).
//
// Cada valor é trocado ou retirado inteiro sob a sua trava. Valores entregues uma só vez (o
// motivo de encerramento, o número pendente, a chamada que tocava, a chamada encerrada) são
// retirados, deixando o compartimento vazio.
//
// Ordem das travas, sempre: trava_conexao, sessao_sip, discagem, chamada_atual,
// chamada_tocando, motivo_encerramento, sessao_painel, id_registro_chamada, contato_atual,
// numero_pendente (ordem_da_trava; não é a ordem dos campos: a tarefa da discagem toma
// chamada_atual segurando discagem).
// Uma tarefa nunca pede uma trava segurando outra que venha depois nessa ordem. Os
// compartimentos são nucleo::TravaOrdenada: só se tomam com a posse da tarefa (um
// nucleo::OrdemTravas criado quando ela começa e passado a cada função que trava), e o build de
// depuração confere a ordem a cada aninhamento:
//
//     nucleo::OrdemTravas posse;
//     auto conexao = co_await estado.trava_conexao.travar(posse);
//     auto sessao = co_await estado.sessao_sip.travar(posse);

#include "api/contato.hpp"
#include "api/sessao_painel.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "sip/entrante/tocando.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brivo::sip {
class SessaoSip;
struct ChamadaAtual;
struct ChamadaTocando;
struct DiscagemPendente;
}  // namespace brivo::sip

namespace brivo::app {

/// Os compartimentos, na ordem dos campos de EstadoApp.
enum class Compartimento : std::uint8_t {
    sessao_sip,
    trava_conexao,
    conectando,
    chamada_atual,
    chamada_tocando,
    discagem,
    motivo_encerramento,
    sessao_painel,
    id_registro_chamada,
    contato_atual,
    numero_pendente,
};

inline constexpr std::size_t total_compartimentos = 11;

std::string_view nome_compartimento(Compartimento c);

/// A posição do compartimento na ordem de travas (1 = primeiro a ser tomado; 0 para
/// `conectando`, que não tem trava).
unsigned ordem_da_trava(Compartimento c);

using sip::ChamadaTocandoIdentificada;

template <class T>
using Slot = nucleo::TravaOrdenada<std::optional<T>>;

struct EstadoApp {
    EstadoApp();
    EstadoApp(const EstadoApp&) = delete;
    EstadoApp& operator=(const EstadoApp&) = delete;

    Slot<std::shared_ptr<sip::SessaoSip>> sessao_sip;
    nucleo::TravaOrdenada<std::monostate> trava_conexao;
    /// Verdadeiro exatamente enquanto uma conexão está em andamento; gravado com release, lido
    /// com acquire, sem trava.
    std::shared_ptr<std::atomic<bool>> conectando;
    Slot<std::shared_ptr<sip::ChamadaAtual>> chamada_atual;
    Slot<ChamadaTocandoIdentificada> chamada_tocando;
    Slot<std::shared_ptr<sip::DiscagemPendente>> discagem;
    Slot<std::string> motivo_encerramento;
    Slot<api::SessaoPainel> sessao_painel;
    Slot<std::int64_t> id_registro_chamada;
    Slot<api::Contato> contato_atual;
    Slot<std::string> numero_pendente;
};

}  // namespace brivo::app
