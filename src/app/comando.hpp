#pragma once
// O que um comando da página é para o núcleo: a invocação (nome e carga), o resolvedor que
// leva a resposta de volta, o ambiente que os corpos alcançam e a definição de cada comando
// na tabela do despachante.

#include "app/servicos.hpp"
#include "app/tarefas_comando.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/json_estrito.hpp"
#include "nucleo/resultado.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivo::nucleo {
class Runtime;
}

namespace brivo::app {

struct EstadoApp;

/// Sucesso com um valor JSON (null para quem não devolve nada) ou a frase de falha que a
/// página mostra como está.
using Resposta = nucleo::Resultado<nlohmann::ordered_json>;

/// Os argumentos: um objeto JSON cujos membros são os argumentos nomeados, ou bytes crus.
using Carga = std::variant<nucleo::json::Valor, std::vector<std::uint8_t>>;

struct Invocacao {
    std::string nome;
    Carga carga;
};

/// Leva uma resposta, exatamente uma vez, de volta a quem invocou. Só movível. Destruído sem
/// ter respondido (a tarefa do comando foi descartada com o runtime parando), responde uma
/// falha, para que quem espera nunca fique sem resposta.
///
/// Com uma `Entrega`, a função não roda na thread que responde: a entrega recebe o trabalho
/// de chamá-la e o leva aonde quem invocou vive (a janela passa uma que posta no laço principal
/// do GTK). A entrega precisa rodar o trabalho exatamente uma vez.
class Resolvedor {
public:
    using Funcao = std::function<void(Resposta)>;
    using Entrega = std::function<void(std::function<void()>)>;

    explicit Resolvedor(Funcao funcao, Entrega entrega = nullptr)
        : funcao_(std::move(funcao)), entrega_(std::move(entrega)) {}
    Resolvedor(Resolvedor&& outro) noexcept
        : funcao_(std::exchange(outro.funcao_, nullptr)), entrega_(std::exchange(outro.entrega_, nullptr)) {}
    Resolvedor& operator=(Resolvedor&&) = delete;
    Resolvedor(const Resolvedor&) = delete;
    ~Resolvedor();

    /// Envia a resposta (ou a entrega para envio); chamadas seguintes não fazem nada.
    void responder(Resposta resposta) noexcept;
    bool respondido() const { return !funcao_; }

private:
    Funcao funcao_;
    Entrega entrega_;
};

/// O que os corpos dos comandos alcançam além dos argumentos: o runtime, o estado gerenciado
/// e os serviços da plataforma. Vive mais que o runtime (quem monta o aplicativo garante).
struct Ambiente {
    nucleo::Runtime& runtime;
    /// Vazio até a partida registrar o estado.
    std::shared_ptr<EstadoApp> estado;
    Servicos servicos = {};
    /// As tarefas dos comandos assíncronos; a partida guarda a mesma para o encerramento.
    std::shared_ptr<TarefasComando> tarefas = std::make_shared<TarefasComando>();
};

/// Uma invocação em andamento, como o corpo do comando a recebe.
class Chamada {
public:
    Chamada(Invocacao invocacao, Ambiente& ambiente,
            nucleo::TokenCancelamento cancelamento = nucleo::TokenCancelamento())
        : invocacao_(std::move(invocacao)), ambiente_(&ambiente), cancelamento_(std::move(cancelamento)) {}

    std::string_view nome() const { return invocacao_.nome; }
    Ambiente& ambiente() const { return *ambiente_; }
    const Servicos& servicos() const { return ambiente_->servicos; }
    /// Cancelado no fim do processo (filho da raiz da partida, nos comandos assíncronos).
    const nucleo::TokenCancelamento& cancelamento() const { return cancelamento_; }

    /// O estado gerenciado, para os comandos que declaram o parâmetro `estado`.
    nucleo::Resultado<std::shared_ptr<EstadoApp>> estado() const;

    /// Lê o argumento `chave` como T. Com T = std::optional<U>, ausente e null valem nenhum;
    /// nos outros tipos o membro é obrigatório. A falha já é o texto completo do erro de
    /// argumento, que o comando responde como está.
    template <class T>
    nucleo::Resultado<T> argumento(std::string_view chave) const;

    /// Os argumentos como chegaram, para leitores com regras próprias.
    const Carga& carga() const { return invocacao_.carga; }
    /// O texto de um argumento inválido, como a janela o dá.
    std::string erro_argumento(std::string_view chave, std::string_view motivo) const;

private:
    /// O membro lido (nulo quando ausente e `opcional`), ou a falha já como texto.
    nucleo::Resultado<const nucleo::json::Valor*> membro(std::string_view chave, bool opcional) const;

    Invocacao invocacao_;
    Ambiente* ambiente_;
    nucleo::TokenCancelamento cancelamento_;
};

using CorpoSincrono = Resposta (*)(Chamada&);
using CorpoAssincrono = asio::awaitable<Resposta> (*)(Chamada&);

/// Uma linha da tabela de comandos: o nome exato que a página usa e o corpo, síncrono
/// (roda na thread que despacha) ou assíncrono (uma tarefa própria no runtime).
struct DefinicaoComando {
    std::string_view nome;
    std::variant<CorpoSincrono, CorpoAssincrono> corpo;

    bool assincrono() const { return corpo.index() == 1; }
};

namespace detalhe {
template <class T>
struct opcional : std::false_type {};
template <class T>
struct opcional<std::optional<T>> : std::true_type {
    using tipo = T;
};
}  // namespace detalhe

template <class T>
nucleo::Resultado<T> Chamada::argumento(std::string_view chave) const {
    constexpr bool e_opcional = detalhe::opcional<T>::value;
    auto membro_lido = membro(chave, e_opcional);
    if (!membro_lido) return nucleo::falha(std::move(membro_lido.erro()));
    const nucleo::json::Valor* valor = *membro_lido;
    if constexpr (e_opcional) {
        if (!valor || valor->nulo()) return T{};
        auto lido = nucleo::json::ler_como<typename detalhe::opcional<T>::tipo>(*valor);
        if (!lido) return nucleo::falha(erro_argumento(chave, lido.erro().descricao));
        return T(std::move(*lido));
    } else {
        auto lido = nucleo::json::ler_como<T>(*valor);
        if (!lido) return nucleo::falha(erro_argumento(chave, lido.erro().descricao));
        return std::move(*lido);
    }
}

}  // namespace brivo::app
