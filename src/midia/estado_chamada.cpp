/*
 * Turns a call's phase into JSON and runs the coroutine that keeps the phase current. Its loop
 * waits for a deadline, publishes the elapsed seconds and takes the next deadline from the grid
 * set by the start; cancellation ends the loop, and one closing state follows.
 */
#include "midia/estado_chamada.hpp"

#include "nucleo/tempo.hpp"

namespace brivo::midia {

namespace {

// There is no catch-all overload, so a new phase in the variant fails to compile until it gets its
// own.
struct Serializar {
    nlohmann::ordered_json operator()(const fase_chamada::Ociosa&) const {
        return {{"fase", "ociosa"}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::Chamando& e) const {
        return {{"fase", "chamando"}, {"numero", e.numero}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::Tocando& e) const {
        return {{"fase", "tocando"}, {"numero", e.numero}};
    }
    nlohmann::ordered_json operator()(const fase_chamada::EmChamada& e) const {
        nlohmann::ordered_json j{{"fase", "em_chamada"}, {"numero", e.numero}, {"desde_seg", e.desde_seg}};
        if (!e.aviso.empty()) j["aviso"] = e.aviso;
        return j;
    }
    nlohmann::ordered_json operator()(const fase_chamada::Encerrada& e) const {
        return {{"fase", "encerrada"}, {"motivo", e.motivo}, {"duracao_seg", e.duracao_seg}};
    }
};

}  // namespace

nlohmann::ordered_json serializar_estado_chamada(const EstadoChamada& estado) {
    return std::visit(Serializar{}, estado);
}

std::chrono::steady_clock::time_point proximo_segundo(std::chrono::steady_clock::time_point inicio,
                                                      std::chrono::steady_clock::time_point agora) {
    using std::chrono::seconds;
    // Keeps a deadline from falling before the start: 2.5 s early, the formula below would give
    // the start minus 2 s.
    if (agora < inicio) return inicio;
    // Waking at 2.3 s gives 3 s, and at exactly 3 s gives 4 s. A tick delayed to 5.7 s gives 6 s,
    // skipping the seconds missed.
    return inicio + (std::chrono::floor<seconds>(agora - inicio) + seconds(1));
}

asio::awaitable<void> relogio_da_chamada(std::string numero,
                                         std::chrono::steady_clock::time_point inicio,
                                         nucleo::TokenCancelamento cancelamento,
                                         nucleo::EmissorVigia<EstadoChamada> canal,
                                         std::shared_ptr<const std::atomic<bool>> sem_audio) {
    using std::chrono::steady_clock;
    auto proximo = steady_clock::now();
    for (;;) {
        auto espera = nucleo::prazo_ate(proximo);
        if (!co_await nucleo::ate_cancelar(cancelamento, std::move(espera))) break;
        // One reading serves both the published seconds and the next deadline, so the two can't
        // disagree around a second's boundary.
        const auto agora = steady_clock::now();
        // Read again on each tick; a null pointer counts as having audio.
        const bool mudo = sem_audio && sem_audio->load(std::memory_order_relaxed);
        canal.enviar(fase_chamada::EmChamada{numero, nucleo::segundos_inteiros(inicio, agora),
                                             mudo ? aviso_sem_audio : ""});
        proximo = proximo_segundo(inicio, agora);
    }
    const auto fim = steady_clock::now();
    canal.enviar(fase_chamada::Encerrada{motivo_chamada_encerrada,
                                         nucleo::segundos_inteiros(inicio, fim)});
}

}  // namespace brivo::midia
