/*
 * Checks both ends of the JSON exchange with the page: how a request object becomes an Invocacao,
 * and how a Resolvedor passes on exactly one response through the delivery function it was given.
 * A queue run by hand takes the place of the main loop, so the tests can look between the moment
 * of answering and the moment of delivery. The last test sends an unknown command through
 * atender_invocacao.
 */
#include "app/envelope.hpp"

#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace brivo::app {
namespace {

struct CasoRequisicao {
    std::string_view requisicao;
    std::string_view esperado;  // "nome args" ou "erro: texto"
};

TEST(Envelope, LeComandoEArgumentos) {
    // Absent and null `args` both become an empty object, while another type such as [1] is
    // refused. A missing `cmd` and one that is not text share the same error.
    const CasoRequisicao casos[] = {
        {R"({"cmd":"log_linhas","args":{"desde":3}})", R"(log_linhas {"desde":3})"},
        {R"({"cmd":"tui_pendente"})", "tui_pendente {}"},
        {R"({"cmd":"tui_pendente","args":null})", "tui_pendente {}"},
        {R"({"args":{}})", R"(erro: Requisição sem "cmd" (texto).)"},
        {R"({"cmd":7})", R"(erro: Requisição sem "cmd" (texto).)"},
        {R"({"cmd":"x","args":[1]})", R"(erro: "args" deve ser um objeto.)"},
        {R"(["cmd"])", "erro: A requisição não é um objeto JSON."},
    };
    for (const auto& caso : casos) {
        auto valor = nucleo::json::ler(caso.requisicao);
        ASSERT_TRUE(valor) << caso.requisicao;
        // Takes the value by move, so the messages below use the request text and not the parsed
        // value.
        auto lida = ler_invocacao(std::move(*valor));
        std::string obtido =
            lida ? lida->nome + " " + nucleo::json::escrever(nucleo::json::para_json(
                                          std::get<nucleo::json::Valor>(lida->carga)))
                 : "erro: " + lida.erro();
        EXPECT_EQ(obtido, caso.esperado) << caso.requisicao;
    }
}

// A entrega guarda o trabalho, como o laço principal faria; nada roda antes de ela rodar.
struct EntregaEmFila {
    std::vector<std::function<void()>> fila;
    // The returned function keeps a pointer to this object, so the queue must stay in place and
    // outlive the resolvers that use it.
    Resolvedor::Entrega entrega() {
        return [this](std::function<void()> trabalho) { fila.push_back(std::move(trabalho)); };
    }
    void rodar() {
        // Emptied before anything runs: work queued by a running task waits for the next call and
        // does not change the vector being walked.
        auto trabalhos = std::move(fila);
        for (auto& t : trabalhos) t();
    }
};

TEST(Envelope, RespostaPelaEntregaExatamenteUmaVez) {
    EntregaEmFila laco;
    std::vector<std::string> recebidas;
    auto anotar = [&](Resposta r) { recebidas.push_back(r.ok() ? nucleo::json::escrever(r.valor()) : r.erro()); };

    {
        Resolvedor resolvedor(anotar, laco.entrega());
        // Responde de outra thread: a função só roda quando o laço roda a fila.
        std::thread([&] { resolvedor.responder(nlohmann::ordered_json(42)); }).join();
        // The join above makes 42 the first answer for certain. This second one is dropped before
        // delivery, so the queue still holds one item.
        resolvedor.responder(nlohmann::ordered_json(43));
        EXPECT_TRUE(recebidas.empty());
        EXPECT_EQ(laco.fila.size(), 1u);
    }
    {
        // Destruído sem responder: a falha também passa pela entrega.
        Resolvedor movido = Resolvedor(anotar, laco.entrega());
        // Moving passes on the duty to answer. Both objects are destroyed here, and if the emptied
        // one answered too, the interruption text would appear twice.
        Resolvedor dono(std::move(movido));
    }
    // Both resolvers are gone by now, so the queued work must own all it needs to deliver.
    laco.rodar();
    EXPECT_EQ(recebidas, (std::vector<std::string>{"42", "O comando foi interrompido antes de responder."}));
}

TEST(Envelope, ComandoDesconhecidoResponde) {
    nucleo::Runtime runtime{1, 1};
    Ambiente ambiente{runtime, std::make_shared<EstadoApp>()};
    std::optional<Resposta> resposta;
    atender_invocacao(ambiente, Invocacao{"nao_existe", nucleo::json::Valor{nucleo::json::Valor::Objeto{}}},
                      Resolvedor([&](Resposta r) { resposta = std::move(r); }));
    // There is no wait: an unknown name is answered before the call returns. Here
    // atender_invocacao gives the error itself, while despachar_comando_ipc returns false and
    // leaves it to its caller.
    ASSERT_TRUE(resposta);
    ASSERT_FALSE(resposta->ok());
    EXPECT_EQ(resposta->erro(), "Command nao_existe not found");
}

}  // namespace
}  // namespace brivo::app
